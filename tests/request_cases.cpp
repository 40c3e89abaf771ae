/*
 * The request cases that the direct test of hiru.cgi and the end-to-end
 * test share: the table and the envelopes and debug lines it is built of.
 */
#include "request_cases.h"

// Builds the table of queries, each with the result code and the debug lines expected for it, and
// the answer text that belongs to a code. Small helpers produce the debug lines, so rows with the
// same outcome share one wording. A test walks the table and turns each row into its expected
// envelope, which carries the log only when the row's code is FO_OK.
const char case_device[] = "dev";
const char case_log[] = "<log>a & b</log>\n";

std::string
envelope(int code, const std::string& log)
{
	if (code == FO_OK)
		return "<fo><ret>" + std::to_string(FO_OK) + "</ret>\n" + log + "</fo>";
	// A failure ignores log and has no line break after the code, unlike the served form.
	return "<fo><ret>" + std::to_string(code) + "</ret></fo>";
}

std::string
envelope_of(const RequestCase& c)
{
	return envelope(c.code, c.code == FO_OK ? case_log : "");
}

std::vector<std::string>
served_lines()
{
	return {"request 1", "FO_REQ_GET_HISTORY done OK"};
}

/* Request 1 failed with code: logged negated. */
static std::vector<std::string>
history_failure(int code)
{
	return {"request 1", "FO_REQ_GET_HISTORY error=" + std::to_string(-code)};
}

/* Request n, which is not request 1. */
static std::vector<std::string>
undefined(int n)
{
	return {"request " + std::to_string(n), "request id undefined"};
}

const std::vector<RequestCase>&
request_cases()
{
	// These statics are built on the first call and live until the program ends, so the returned
	// reference stays valid and later calls give the same table.
	static const std::string d = case_device;
	static const std::string dev = "&device_id=" + d;
	static const std::vector<std::string> no_request = {"no request id"};
	// The rows expect the number to be read from the leading digits: "1abc" counts as 1, "abc" and
	// an empty value as 0. Nine characters are still read, while ten count as 0 even though
	// "0000000001" spells 1. An absent device_id expects FO_NO_DEVICE; one that is present but
	// leads to no log expects FO_NO_HISTORY.
	static const std::vector<RequestCase> cases = {
		/* served */
		{"request 1", "req=1" + dev, FO_OK, served_lines()},
		{"other order, unknown parameter", "device_id=" + d + "&req=1&x=y", FO_OK, served_lines()},
		{"leading zero", "req=01" + dev, FO_OK, served_lines()},
		{"escaped plus sign", "req=%2B1" + dev, FO_OK, served_lines()},
		{"blank before the number", "req=+1" + dev, FO_OK, served_lines()},
		{"letters after the number", "req=1abc" + dev, FO_OK, served_lines()},
		{"req of nine characters", "req=000000001" + dev, FO_OK, served_lines()},
		/* no request */
		{"empty query", "", FO_NO_REQUEST, no_request},
		{"no req", "device_id=" + d, FO_NO_REQUEST, no_request},
		/* not request 1 */
		{"other request", "req=2", FO_BAD_REQUEST, undefined(2)},
		{"empty req", "req=", FO_BAD_REQUEST, undefined(0)},
		{"req without digits", "req=abc", FO_BAD_REQUEST, undefined(0)},
		{"request 0", "req=0", FO_BAD_REQUEST, undefined(0)},
		{"negative request", "req=-1", FO_BAD_REQUEST, undefined(-1)},
		{"largest of nine digits", "req=999999999", FO_BAD_REQUEST, undefined(999999999)},
		{"req of ten characters", "req=0000000001" + dev, FO_BAD_REQUEST, undefined(0)},
		/* request 1 without a readable history log */
		{"no device_id", "req=1", FO_NO_DEVICE, history_failure(FO_NO_DEVICE)},
		{"other parameter name", "req=1&device=" + d, FO_NO_DEVICE,
		 history_failure(FO_NO_DEVICE)},
		{"unknown device", "req=1&device_id=missing", FO_NO_HISTORY,
		 history_failure(FO_NO_HISTORY)},
		{"device id with the suffix", "req=1" + dev + ".log", FO_NO_HISTORY,
		 history_failure(FO_NO_HISTORY)},
		{"path in device_id", "req=1&device_id=..%2F..%2Fhd%2Fdata%2Ffo%2F" + d, FO_NO_HISTORY,
		 history_failure(FO_NO_HISTORY)},
		{"device_id over 239", "req=1&device_id=" + std::string(240, 'd'), FO_NO_HISTORY,
		 history_failure(FO_NO_HISTORY)},
	};
	return cases;
}
