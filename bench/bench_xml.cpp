/*
 * XML parse throughput: our reader against pugixml (in place, minimal
 * flags) and RapidXML (in situ), with strlen over the same bytes as the
 * floor and the node allocations alone as the allocator's share. Four
 * documents that all of them read alike (elements and text only).
 */
#include "utilkel.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <rapidxml/rapidxml.hpp>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

/* ---- Documents ------------------------------------------------------- */

/* About 64 KB of settings: sections of short named values. */
static std::string
config_doc()
{
	std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
	for (int i = 0; s.size() < 64 * 1024 - 400; i++) {
		std::string n = std::to_string(i);
		s += "  <device>\n"
		     "    <id>dev" + n + "</id>\n"
		     "    <name>Sensor unit " + n + "</name>\n"
		     "    <net>\n"
		     "      <ip>10.0." + std::to_string(i % 250) + "." + std::to_string(i % 200) + "</ip>\n"
		     "      <port>" + std::to_string(8000 + i) + "</port>\n"
		     "      <dhcp>0</dhcp>\n"
		     "    </net>\n"
		     "    <poll>30</poll>\n"
		     "    <enabled>1</enabled>\n"
		     "  </device>\n";
	}
	return s + "</config>\n";
}

/* About 10 MB, mostly long texts: log entries of a few kilobytes. */
static std::string
text_doc()
{
	static const char words[] = "temperature sensor reading within bounds, "
				    "relay closed after 120 ms; battery 12.6 V. ";
	std::string s = "<log>\n";
	for (int i = 0; s.size() < 10 * 1024 * 1024; i++) {
		s += "<entry><time>2026-01-01 00:00:" + std::to_string(i % 60) + "</time><text>\n";
		for (int k = 0; k < 20 + i % 40; k++)
			s += words;
		s += "\n</text></entry>\n";
	}
	return s + "</log>\n";
}

static std::string
flat_doc()
{
	std::string s = "<list>";
	for (int i = 0; i < 100000; i++)
		s += "<item>" + std::to_string(i) + "</item>";
	return s + "</list>";
}

static std::string
deep_doc()
{
	std::string s;
	for (int i = 0; i < 2000; i++)
		s += "<node>";
	s += "leaf";
	for (int i = 0; i < 2000; i++)
		s += "</node>";
	return s;
}

struct Doc {
	const char* name;
	std::string text;
	size_t nodes;  /* elements, as our reader counts them */
};

static std::vector<Doc>&
docs()
{
	static std::vector<Doc> d = {
		{"config64k", config_doc(), 0},
		{"text10m", text_doc(), 0},
		{"flat100k", flat_doc(), 0},
		{"deep2000", deep_doc(), 0},
	};
	return d;
}

static size_t
count_nodes(uXmlNode* n)
{
	size_t count = 0;
	std::vector<uXmlNode*> todo{n};
	while (!todo.empty()) {
		n = todo.back();
		todo.pop_back();
		for (; n != NULL; n = n->next, count++)
			if (n->child != NULL)
				todo.push_back(n->child);
	}
	return count;
}

/* ---- Parsers ------------------------------------------------------- */

/* Each parses text (size bytes, zero-terminated, writable) and releases
 * what it built; false when it rejects the document. */

static bool
parse_uxml(char* text, size_t, size_t)
{
	uXmlNode* root = uXmlParser(text);
	benchmark::DoNotOptimize(root);
	uXmlClose(root);
	return root != NULL;
}

static bool
parse_pugixml(char* text, size_t size, size_t)
{
	pugi::xml_document doc;
	return (bool)doc.load_buffer_inplace(text, size, pugi::parse_minimal);
}

static bool
parse_rapidxml(char* text, size_t, size_t)
{
	rapidxml::xml_document<> doc;
	try {
		doc.parse<0>(text);
	} catch (const rapidxml::parse_error&) {
		return false;
	}
	return doc.first_node() != NULL;
}

static bool
scan_strlen(char* text, size_t size, size_t)
{
	size_t n = strlen(text);
	benchmark::DoNotOptimize(n);
	return n == size;
}

/* The allocator's part of our reader: one malloc per element, then each
 * released, with nothing else. */
static bool
alloc_nodes(char*, size_t, size_t nodes)
{
	static std::vector<void*> blocks;
	blocks.resize(nodes);
	for (void*& b : blocks)
		b = malloc(sizeof(uXmlNode));
	benchmark::DoNotOptimize(blocks.data());
	for (void* b : blocks)
		free(b);
	return true;
}

enum { UXML, PUGIXML, RAPIDXML, STRLEN, ALLOC, CONTENDERS };

static const char* const contender_names[CONTENDERS] = {
	"uxml", "pugixml", "rapidxml", "strlen", "alloc",
};

static bool
run_contender(int c, char* text, size_t size, size_t nodes)
{
	switch (c) {
	case UXML:
		return parse_uxml(text, size, nodes);
	case PUGIXML:
		return parse_pugixml(text, size, nodes);
	case RAPIDXML:
		return parse_rapidxml(text, size, nodes);
	case STRLEN:
		return scan_strlen(text, size, nodes);
	default:
		return alloc_nodes(text, size, nodes);
	}
}

/* ---- Timing ---------------------------------------------------------- */

static double
now()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double
median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

/*
 * Every iteration runs all contenders one after the other on fresh copies
 * of one document, timing parse and release (the copy is outside the
 * time), so that each comparison is made at the same moment of a shared,
 * noisy machine. Reports each one's median time in microseconds and the
 * medians of our time over each other's, per iteration.
 */
static void
BM_xml(benchmark::State& state)
{
	Doc& d = docs()[(size_t)state.range(0)];
	if (d.nodes == 0) {
		std::string copy = d.text;
		uXmlNode* root = uXmlParser(&copy[0]);
		d.nodes = count_nodes(root);
		uXmlClose(root);
	}
	std::vector<char> work(d.text.size() + 1);
	std::vector<double> times[CONTENDERS];
	for (auto _ : state) {
		double total = 0;
		for (int c = 0; c < CONTENDERS; c++) {
			/* An untimed run first brings the heap to this
			 * contender's own steady state: what the one before
			 * left there (a heap of small free blocks, or pages
			 * that a large free returned) is not charged to it. */
			memcpy(work.data(), d.text.c_str(), work.size());
			run_contender(c, work.data(), d.text.size(), d.nodes);
			memcpy(work.data(), d.text.c_str(), work.size());
			double t0 = now();
			bool ok = run_contender(c, work.data(), d.text.size(), d.nodes);
			double t = now() - t0;
			if (!ok) {
				state.SkipWithError("document rejected");
				return;
			}
			times[c].push_back(t);
			total += t;
		}
		state.SetIterationTime(total);
	}
	for (int c = 0; c < CONTENDERS; c++) {
		state.counters[std::string(contender_names[c]) + "_us"] = median(times[c]) * 1e6;
		if (c == 0)
			continue;
		std::vector<double> ratio;
		for (size_t i = 0; i < times[0].size(); i++)
			ratio.push_back(times[0][i] / times[c][i]);
		state.counters[std::string("uxml_over_") + contender_names[c]] = median(ratio);
	}
	state.SetLabel(d.name);
}

BENCHMARK(BM_xml)->DenseRange(0, 3)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
