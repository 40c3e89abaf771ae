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

/* ---- Timing ---------------------------------------------------------- */

static double
now()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/*
 * Times parse(text) and its release on a fresh copy of the document each
 * iteration; the copy itself is outside the time. Fails the run when a
 * parser rejects the document.
 */
template <typename Parse>
static void
run(benchmark::State& state, Parse parse)
{
	const Doc& d = docs()[(size_t)state.range(0)];
	std::vector<char> work(d.text.size() + 1);
	for (auto _ : state) {
		memcpy(work.data(), d.text.c_str(), work.size());
		double t0 = now();
		bool ok = parse(work.data(), d.text.size());
		double t1 = now();
		if (!ok) {
			state.SkipWithError("document rejected");
			break;
		}
		state.SetIterationTime(t1 - t0);
	}
	state.SetLabel(d.name);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.text.size());
}

static void
BM_uxml(benchmark::State& state)
{
	run(state, [](char* text, size_t) {
		uXmlNode* root = uXmlParser(text);
		benchmark::DoNotOptimize(root);
		uXmlClose(root);
		return root != NULL;
	});
}

static void
BM_pugixml(benchmark::State& state)
{
	run(state, [](char* text, size_t size) {
		pugi::xml_document doc;
		return (bool)doc.load_buffer_inplace(text, size, pugi::parse_minimal);
	});
}

static void
BM_rapidxml(benchmark::State& state)
{
	run(state, [](char* text, size_t) {
		rapidxml::xml_document<> doc;
		try {
			doc.parse<0>(text);
		} catch (const rapidxml::parse_error&) {
			return false;
		}
		return doc.first_node() != NULL;
	});
}

static void
BM_strlen(benchmark::State& state)
{
	run(state, [](char* text, size_t size) {
		size_t n = strlen(text);
		benchmark::DoNotOptimize(n);
		return n == size;
	});
}

/* The allocator's part of our reader: one malloc per element, released
 * one by one, with nothing else. */
static void
BM_uxml_alloc(benchmark::State& state)
{
	Doc& d = docs()[(size_t)state.range(0)];
	if (d.nodes == 0) {
		std::string copy = d.text;
		uXmlNode* root = uXmlParser(&copy[0]);
		d.nodes = count_nodes(root);
		uXmlClose(root);
	}
	std::vector<void*> blocks(d.nodes);
	run(state, [&](char*, size_t) {
		for (void*& b : blocks)
			b = malloc(sizeof(uXmlNode));
		benchmark::DoNotOptimize(blocks.data());
		for (void* b : blocks)
			free(b);
		return true;
	});
}

#define XML_BENCH(fn) BENCHMARK(fn)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMicrosecond)
XML_BENCH(BM_uxml);
XML_BENCH(BM_pugixml);
XML_BENCH(BM_rapidxml);
XML_BENCH(BM_strlen);
XML_BENCH(BM_uxml_alloc);

BENCHMARK_MAIN();
