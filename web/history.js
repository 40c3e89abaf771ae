/*
 * The history page's script: asks hiru.cgi for a device's history log, reads
 * the result code and the log's bytes out of the response, and shows them.
 * Everything taken from a response or a file is shown as text, never markup.
 */
'use strict';

/* What each result code of the response's <ret> means. */
const result_meanings = {
	0: 'history log served',
	4006: 'the request named no device',
	4009: 'no history log for this device id: there is none by that name, ' +
		'it cannot be read, or the id holds "/" or is longer than 239 characters',
	4092: 'unknown request: the request number is not 1, or has 10 or more characters',
	4093: 'the request carried no request number',
};

/* The response body is this declaration, then the envelope: the code, and
 * on success a line feed, the history log's bytes copied unchanged, and the
 * closing tag. A log holding "<" or "&" leaves it ill-formed XML, so the
 * body is read as bytes here, not parsed as XML. */
const declaration = '<?xml version="1.0" encoding="UTF-8"?>\n';
const code_open = '<fo><ret>';
const code_close = '</ret>';
const envelope_close = '</fo>';
const code_digits_max = 9;

const form = document.getElementById('ask');
const device_input = document.getElementById('device');
const result = document.getElementById('result');
const status_text = document.getElementById('status-text');
const log_head = document.getElementById('log-head');
const log_size = document.getElementById('log-size');
const log_note = document.getElementById('log-note');
const log_view = document.getElementById('log');
const save_button = document.getElementById('save');

let latest = 0;      /* number of the newest request; older answers are dropped */
let shown = null;    /* the log on screen: {name, bytes}, for saving */

function ascii(text)
{
	return new TextEncoder().encode(text);
}

/* Whether bytes holds the bytes of text at position at. */
function bytes_at(bytes, at, text)
{
	const want = ascii(text);
	if (at < 0 || at + want.length > bytes.length)
		return false;
	return want.every((b, i) => bytes[at + i] === b);
}

/* The envelope of a response body: {code, log}, log being the history
 * log's bytes for code 0 and null otherwise; null when the body is not an
 * envelope. The log ends where the body's last closing tag begins, so a
 * log that holds "</fo>" itself still comes out whole. */
function read_envelope(body)
{
	let at = declaration.length + code_open.length;
	if (!bytes_at(body, 0, declaration + code_open))
		return null;
	let code = 0;
	const first = at;
	while (at < body.length && at - first < code_digits_max &&
	       body[at] >= 0x30 && body[at] <= 0x39)
		code = code * 10 + body[at++] - 0x30;
	if (at === first || !bytes_at(body, at, code_close))
		return null;
	at += code_close.length;
	const end = body.length - envelope_close.length;
	if (!bytes_at(body, end, envelope_close) || end < at)
		return null;
	if (code !== 0)
		return at === end ? {code: code, log: null} : null;
	if (at === end || body[at] !== 0x0a)
		return null;
	return {code: code, log: body.subarray(at + 1, end)};
}

/* The log as text, and whether it is valid UTF-8; bytes that are not show
 * as U+FFFD. A leading byte order mark stays, like every other byte. */
function decode(bytes)
{
	try {
		return {text: new TextDecoder('utf-8', {fatal: true, ignoreBOM: true}).decode(bytes),
			exact: true};
	} catch (e) {
		return {text: new TextDecoder('utf-8', {ignoreBOM: true}).decode(bytes),
			exact: false};
	}
}

function plural(n, word)
{
	return n + ' ' + word + (n === 1 ? '' : 's');
}

function code_text(code)
{
	const meaning = result_meanings[code] || 'a code that this page does not know';
	return 'Result ' + code + ': ' + meaning + '.';
}

/* state: idle, busy, ok, empty (a log of 0 bytes), failure (a result code
 * other than 0) or error (no answer, or not an envelope); the style sheet
 * colours the status by it. */
function set_status(state, text, code)
{
	result.dataset.state = state;
	if (code === undefined)
		delete result.dataset.code;
	else
		result.dataset.code = code;
	status_text.textContent = text;
	result.setAttribute('aria-busy', state === 'busy' ? 'true' : 'false');
}

function clear_log()
{
	shown = null;
	log_head.hidden = true;
	log_note.hidden = true;
	log_view.hidden = true;
	log_view.replaceChildren();
}

/* One element per line, numbered by the style sheet from data-n, so that
 * the numbers are not part of the text when it is selected and copied. A
 * final line feed ends the last line rather than starting another. */
function show_lines(text)
{
	const lines = text.split('\n');
	if (lines[lines.length - 1] === '')
		lines.pop();
	const all = document.createDocumentFragment();
	lines.forEach((line, i) => {
		const row = document.createElement('div');
		row.className = 'line';
		row.dataset.n = i + 1;
		row.textContent = line;
		all.append(row);
	});
	log_view.style.setProperty('--digits', String(lines.length).length);
	log_view.replaceChildren(all);
	log_view.hidden = false;
	return lines.length;
}

function show_log(device_id, bytes)
{
	const decoded = decode(bytes);
	const count = show_lines(decoded.text);
	shown = {name: device_id + '.log', bytes: bytes};
	log_size.textContent = plural(bytes.length, 'byte') + ', ' + plural(count, 'line');
	log_head.hidden = false;
	if (!decoded.exact) {
		log_note.textContent = 'Some bytes of this log are not UTF-8 text and show ' +
			'as \uFFFD. Saving keeps every byte as it is.';
		log_note.hidden = false;
	}
}

function show_envelope(device_id, envelope)
{
	if (envelope.code !== 0) {
		set_status('failure', code_text(envelope.code) + ' Device id asked for: "' +
			   device_id + '".', envelope.code);
	} else if (envelope.log.length === 0) {
		set_status('empty', code_text(0) + ' The history log of "' + device_id +
			   '" is empty: 0 bytes.', 0);
	} else {
		set_status('ok', code_text(0) + ' History log of "' + device_id + '":', 0);
		show_log(device_id, envelope.log);
	}
}

/* Asks for the history of device_id, with the form's parameters (the
 * request number and the device id) as the query. */
async function ask(device_id)
{
	const serial = ++latest;
	const url = new URL(form.action);
	url.search = new URLSearchParams(new FormData(form)).toString();
	clear_log();
	set_status('busy', 'Asking for the history of "' + device_id + '"\u2026');
	let response, body;
	try {
		response = await fetch(url, {cache: 'no-store'});
		body = new Uint8Array(await response.arrayBuffer());
	} catch (e) {
		if (serial === latest)
			set_status('error', 'The server cannot be reached (' + e.message + '). ' +
				   'Check that it is running, then try again.');
		return;
	}
	if (serial !== latest)
		return;
	if (!response.ok) {
		set_status('error', 'The server answered HTTP ' + response.status + ' ' +
			   response.statusText + ' instead of a history.');
		return;
	}
	const envelope = read_envelope(body);
	if (envelope === null) {
		set_status('error', 'The server\'s answer (' + plural(body.length, 'byte') +
			   ') is not a history response.');
		return;
	}
	show_envelope(device_id, envelope);
}

/* Saves the log on screen, byte for byte, as <device id>.log. */
function save_log()
{
	if (shown === null)
		return;
	const blob = new Blob([shown.bytes], {type: 'application/octet-stream'});
	const link = document.createElement('a');
	link.href = URL.createObjectURL(blob);
	link.download = shown.name;
	document.body.append(link);
	link.click();
	link.remove();
	setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

/* devices.txt beside the page, one device id a line, lists the devices to
 * offer; without it the page offers none. */
async function offer_devices()
{
	let text;
	try {
		const response = await fetch('devices.txt', {cache: 'no-store'});
		if (!response.ok)
			return;
		text = await response.text();
	} catch (e) {
		return;
	}
	const ids = text.split('\n').map((id) => id.trim()).filter((id) => id !== '');
	const list = document.getElementById('sample-list');
	for (const id of ids) {
		const button = document.createElement('button');
		button.type = 'button';
		button.textContent = id;
		button.addEventListener('click', () => {
			device_input.value = id;
			ask(id);
		});
		const item = document.createElement('li');
		item.append(button);
		list.append(item);
	}
	document.getElementById('samples').hidden = ids.length === 0;
}

form.addEventListener('submit', (event) => {
	event.preventDefault();
	ask(device_input.value);
});
save_button.addEventListener('click', save_log);
offer_devices();
