/*
 * The history page's script: asks hiru.cgi for a device's history log, reads
 * the answer as it streams in, and shows the log in a view whose cost does
 * not grow with the log's size. Sections: the envelope; the log's bytes and
 * lines; search; the view; the request; the controls.
 *
 * The bytes are kept once, in the chunks they came in; the starts of the lines
 * are indexed once; only the rows in view (and a margin) are in the
 * document, and only their lines are decoded. Everything taken from a
 * response or a file is shown as text, never markup.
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

/* ---- The envelope ------------------------------------------------------
 * The response body is the declaration, then the envelope: the code, and on
 * success a line feed, the history log's bytes copied unchanged, and the
 * closing tag. A log holding "<" or "&" leaves it ill-formed XML, so the
 * body is read as bytes, not parsed. The code comes within the first bytes;
 * the log ends where the body's last "</fo>" begins, which only the body's
 * end tells, so while the body arrives its last bytes are tentative. */
const head_lead = utf8('<?xml version="1.0" encoding="UTF-8"?>\n<fo><ret>');
const code_close = utf8('</ret>');
const envelope_close = utf8('</fo>');
const code_digits_max = 9;
const head_max = head_lead.length + code_digits_max + code_close.length + 1;
const MORE = 'more';  /* read_head: the bytes so far do not tell yet */

const LF = 0x0a;
const ROW_BYTES_MAX = 1 << 18;      /* a longer line is shown cut there */
const PLAIN_ROWS_MAX = 200;         /* up to this many rows of a log up to */
const PLAIN_BYTES_MAX = 1 << 20;    /* this size, all are in the document */
const MARGIN_ROWS = 16;             /* rows kept beyond each edge of the view */
const SPACE_MAX = 8e6;              /* px; browsers cap an element's height at 16 to 33 million */
const PAINT_MS = 250;               /* progress and rows are brought up to date this often */
const FIND_DELAY_MS = 200;          /* typing pause before a search runs */

function utf8(text)
{
	return new TextEncoder().encode(text);
}

/* Whether the bytes of want stand in bytes at position at; MORE when the
 * bytes end before that is known. */
function bytes_match(bytes, size, at, want)
{
	for (let i = 0; i < want.length; i++) {
		if (at + i >= size)
			return MORE;
		if (bytes[at + i] !== want[i])
			return false;
	}
	return true;
}

/* The envelope's head in the first size bytes: {code, at}, at being where
 * the log begins (code 0) or where the closing tag must follow; null when
 * the bytes are no envelope; MORE when they do not tell yet. */
function read_head(first, size)
{
	let known = bytes_match(first, size, 0, head_lead);
	if (known !== true)
		return known || null;
	let at = head_lead.length, code = 0;
	while (at < size && at - head_lead.length < code_digits_max &&
	       first[at] >= 0x30 && first[at] <= 0x39)
		code = code * 10 + first[at++] - 0x30;
	if (at === size)
		return MORE;
	if (at === head_lead.length)
		return null;
	known = bytes_match(first, size, at, code_close);
	if (known !== true)
		return known || null;
	at += code_close.length;
	if (code !== 0)
		return {code: code, at: at};
	if (at === size)
		return MORE;
	return first[at] === LF ? {code: 0, at: at + 1} : null;
}

/* ---- The log's bytes and lines -----------------------------------------
 * A store holds one answer: its bytes in the chunks they came in (chunk
 * i begins at position at[i] of the body), the envelope's head once known,
 * and starts, the position of each line's first byte (count of them). A
 * line ends at the line feed before the next start; the last at log_end. */
function new_store()
{
	return {
		chunks: [], at: [], size: 0, head: MORE, log_start: 0, log_end: -1,
		starts: new Float64Array(1024), count: 0, lines: 0, scanned: 0,
		validator: new TextDecoder('utf-8', {fatal: true, ignoreBOM: true}),
		pending: false, exact: true, done: false,
	};
}

function store_append(s, chunk)
{
	if (chunk.length === 0)
		return;
	/* A small view of a large buffer would keep all of it. */
	if (chunk.buffer.byteLength > 2 * chunk.length)
		chunk = chunk.slice();
	s.chunks.push(chunk);
	s.at.push(s.size);
	s.size += chunk.length;
}

/* The chunk that holds position at. */
function chunk_of(s, at)
{
	let low = 0, high = s.chunks.length - 1;
	while (low < high) {
		const mid = (low + high + 1) >>> 1;
		if (s.at[mid] <= at)
			low = mid;
		else
			high = mid - 1;
	}
	return low;
}

function byte_at(s, at)
{
	const c = chunk_of(s, at);
	return s.chunks[c][at - s.at[c]];
}

/* The typed array, or a copy twice as long once count fills it. */
function room(array, count)
{
	if (count < array.length)
		return array;
	const more = new array.constructor(array.length * 2);
	more.set(array);
	return more;
}

function add_start(s, at)
{
	if (s.count === s.starts.length)
		s.starts = room(s.starts, s.count);
	s.starts[s.count++] = at;
}

/* Calls each(chunk, from, to, base) for the parts of the chunks that hold
 * the bytes from position from to position to: chunk[from..to) of the
 * chunk that begins at position base. */
function each_part(s, from, to, each)
{
	for (let c = from < to ? chunk_of(s, from) : 0; from < to; c++) {
		const base = s.at[c], end = Math.min(to, base + s.chunks[c].length);
		each(s.chunks[c], from - base, end - base, base);
		from = end;
	}
}

/* Adds the lines that begin in part[from..to), part's first byte being at
 * position base; returns the bytes or-ed together. */
function scan_bytes(s, part, from, to, base)
{
	let high = 0;
	for (let k = from; k < to; k++) {
		high |= part[k];
		if (part[k] === LF)
			add_start(s, base + k + 1);
	}
	return high;
}

/* Adds the lines that begin in part, whose first byte is at position base;
 * true when part holds a byte that is not ASCII. Four bytes a step: only
 * a word that holds a line feed is looked at byte by byte. */
function scan_part(s, part, base)
{
	const lead = (4 - part.byteOffset % 4) % 4;
	if (part.length < lead + 4)
		return (scan_bytes(s, part, 0, part.length, base) & 0x80) !== 0;
	let high = scan_bytes(s, part, 0, lead, base);
	const words = new Uint32Array(part.buffer, part.byteOffset + lead, (part.length - lead) >> 2);
	for (let w = 0; w < words.length; w++) {
		const word = words[w], lf = word ^ 0x0a0a0a0a;
		high |= word;
		if (((lf - 0x01010101) & ~lf & 0x80808080) !== 0)
			scan_bytes(s, part, lead + 4 * w, lead + 4 * w + 4, base);
	}
	high |= scan_bytes(s, part, lead + 4 * words.length, part.length, base);
	return (high & 0x80808080) !== 0;
}

/* Whether part ends inside a character of more than one byte. */
function ends_in_character(part)
{
	for (let k = 1; k <= 3 && k <= part.length; k++) {
		const b = part[part.length - k];
		if (b < 0x80)
			return false;
		if (b >= 0xc0)
			return (b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2) > k;
	}
	return false;
}

/* Indexes the lines and checks the UTF-8 of the log's bytes up to to,
 * which are known to be the log's. ASCII needs no check unless it follows
 * the first bytes of a character. */
function take_lines(s, to)
{
	if (to <= s.scanned)
		return;
	each_part(s, s.scanned, to, (chunk, from, end, base) => {
		const part = chunk.subarray(from, end);
		if ((!scan_part(s, part, base + from) && !s.pending) || !s.exact)
			return;
		try {
			s.validator.decode(part, {stream: true});
			s.pending = ends_in_character(part);
		} catch (e) {
			s.exact = false;
		}
	});
	s.scanned = to;
	s.lines = s.count - 1;
}

/* The bytes have all come: where the log ends, its last line, and whether
 * the body is an envelope at all. */
function finish_store(s)
{
	s.done = true;
	if (s.head === MORE || s.head === null)
		return false;
	const end = s.size - envelope_close.length;
	if (end < s.head.at)
		return false;
	for (let i = 0; i < envelope_close.length; i++)
		if (byte_at(s, end + i) !== envelope_close[i])
			return false;
	if (s.head.code !== 0)
		return end === s.head.at;
	s.log_end = end;
	take_lines(s, end);
	/* A final line feed ends the last line; it starts none. */
	s.lines = s.starts[s.count - 1] === end ? s.count - 1 : s.count;
	try {
		s.validator.decode();
	} catch (e) {
		s.exact = false;
	}
	return true;
}

/* The lines shown: while bytes arrive, those ended by a line feed. */
function line_count(s)
{
	return s.lines;
}

/* Bytes from position from to position to, one view when they lie in one
 * chunk, a copy of just them otherwise. */
function bytes_of(s, from, to)
{
	const c = chunk_of(s, from), base = s.at[c];
	if (to <= base + s.chunks[c].length)
		return s.chunks[c].subarray(from - base, Math.max(to, from) - base);
	const out = new Uint8Array(to - from);
	each_part(s, from, to, (chunk, f, e, b) => out.set(chunk.subarray(f, e), b + f - from));
	return out;
}

function line_end(s, line)
{
	return line + 1 < s.count ? s.starts[line + 1] - 1 : s.log_end;
}

const row_decoder = new TextDecoder('utf-8', {ignoreBOM: true});

/* The text of a line, without its line feed; bytes that are not UTF-8 give
 * U+FFFD. cut: the line was longer than a row shows. */
function line_text(s, line)
{
	const from = s.starts[line];
	let to = line_end(s, line);
	const cut = to - from > ROW_BYTES_MAX;
	if (cut) {
		to = from + ROW_BYTES_MAX;
		/* Not in the middle of a character. */
		for (let back = 0; back < 3 && (byte_at(s, to) & 0xc0) === 0x80; back++)
			to--;
	}
	return {text: row_decoder.decode(bytes_of(s, from, to)), cut: cut};
}

/* The log's bytes as one Blob, for saving. */
function log_blob(s)
{
	const parts = [];
	each_part(s, s.log_start, s.log_end, (chunk, from, to) => parts.push(chunk.subarray(from, to)));
	return new Blob(parts, {type: 'application/octet-stream'});
}

/* ---- Search ------------------------------------------------------------
 * The bytes are searched, not decoded text: each chunk is scanned with
 * indexOf for the rarest byte of the needle, and a candidate is compared
 * byte by byte. Without "Match case", ASCII letters match either case. */
const fold_table = new Uint8Array(256).map((_, b) => b >= 0x41 && b <= 0x5a ? b + 32 : b);
const same_table = new Uint8Array(256).map((_, b) => b);
/* Bytes most frequent in logs, most frequent first; any other byte is rarer. */
const common_bytes = utf8(' e0t1a2o:i-n3s4r5l6d7c8u9h.m=p/_g,fbyvwk');

function rarest(needle)
{
	let best = 0, rank = -1;
	needle.forEach((b, i) => {
		const r = common_bytes.indexOf(fold_table[b]);
		const score = r < 0 ? common_bytes.length : r;
		if (score > rank) {
			best = i;
			rank = score;
		}
	});
	return best;
}

/* Whether needle stands at position at (folded by table) of the part
 * chunk that begins at position base. */
function matches_at(s, chunk, base, at, needle, table)
{
	const off = at - base;
	if (off >= 0 && off + needle.length <= chunk.length) {
		for (let j = 0; j < needle.length; j++)
			if (table[chunk[off + j]] !== needle[j])
				return false;
		return true;
	}
	const bytes = bytes_of(s, at, at + needle.length);
	return bytes.every((b, j) => table[b] === needle[j]);
}

/* The line that holds position at: the last start at or before it, the
 * line low or a later one. Gallops from low, as the next hit is often
 * near. */
function line_at(s, at, low)
{
	let high = low + 1;
	while (high < s.count && s.starts[high] <= at) {
		low = high;
		high = Math.min(s.count, low + 2 * (high - low + 1));
	}
	while (high - low > 1) {
		const mid = (low + high) >>> 1;
		if (s.starts[mid] <= at)
			low = mid;
		else
			high = mid;
	}
	return low;
}

/* Adds to found (lines, count, and upto, the lines searched so far) the
 * lines from upto to before count that hold the needle of found. */
function find_lines(s, found, count)
{
	if (count <= found.upto)
		return;
	const table = found.match_case ? same_table : fold_table;
	const folded = found.bytes.map((b) => table[b]);
	const k = rarest(folded), pick = folded[k];
	const other = !found.match_case && pick >= 0x61 && pick <= 0x7a ? pick - 32 : pick;
	const end = line_end(s, count - 1);
	let line = found.upto, next_start = s.starts[line];
	each_part(s, next_start + k, end - folded.length + k + 1, (chunk, from, to, base) => {
		const part = chunk.subarray(0, to);
		let a = part.indexOf(pick, from), o = other === pick ? -1 : part.indexOf(other, from);
		while (a >= 0 || o >= 0) {
			const i = o < 0 || (a >= 0 && a < o) ? a : o;
			const at = base + i - k;
			if (at >= next_start && matches_at(s, chunk, base, at, folded, table)) {
				line = line_at(s, at, line);
				push_line(found, line);
				next_start = line + 1 < s.count ? s.starts[line + 1] : end;
			}
			/* One hit a line: go on from the next line's start. */
			const skip = Math.max(i + 1, next_start + k - base);
			if (a >= 0 && a < skip)
				a = part.indexOf(pick, skip);
			if (o >= 0 && o < skip)
				o = part.indexOf(other, skip);
		}
	});
	found.upto = count;
}

function push_line(found, line)
{
	found.lines = room(found.lines, found.count);
	found.lines[found.count++] = line;
}

/* The first index of sorted lines[0..count) whose line is at or after line. */
function first_at_or_after(lines, count, line)
{
	let low = 0, high = count;
	while (low < high) {
		const mid = (low + high) >>> 1;
		if (lines[mid] < line)
			low = mid + 1;
		else
			high = mid;
	}
	return low;
}

/* Where needle stands in text, folding ASCII letters without match_case,
 * as the byte search does: [start, end) pairs of UTF-16 positions. */
function spans_in(text, needle, match_case)
{
	const fold = (t) => match_case ? t : t.replace(/[A-Z]+/g, (m) => m.toLowerCase());
	const hay = fold(text), want = fold(needle), spans = [];
	for (let i = hay.indexOf(want); want !== '' && i >= 0; i = hay.indexOf(want, i + want.length))
		spans.push([i, i + want.length]);
	return spans;
}

/* ---- The view ----------------------------------------------------------
 * The view shows rows: every line, or with "Only matching lines" the
 * matching ones. Up to PLAIN_ROWS_MAX rows of a short log all go in the
 * document and the box scrolls as any box does. Beyond, only the rows in view and a margin
 * do: top is the row at the view's top edge, its fraction how much of that
 * row is scrolled past; the box's scroll bar stands for top, scaled so that
 * a spacer under SPACE_MAX pixels reaches every row. The wheel and the keys
 * move top by pixels of the rows' real heights, so that wrapped rows scroll
 * as smoothly as others. */
const form = document.getElementById('ask');
const device_input = document.getElementById('device');
const cancel_button = document.getElementById('cancel');
const result = document.getElementById('result');
const status_text = document.getElementById('status-text');
const progress = document.getElementById('progress');
const log_head = document.getElementById('log-head');
const log_size = document.getElementById('log-size');
const log_note = document.getElementById('log-note');
const tools = document.getElementById('tools');
const find_input = document.getElementById('find');
const find_count = document.getElementById('find-count');
const match_case_box = document.getElementById('match-case');
const only_box = document.getElementById('only-matching');
const wrap_box = document.getElementById('wrap');
const go_form = document.getElementById('go');
const go_input = document.getElementById('go-line');
const go_note = document.getElementById('go-note');
const log_view = document.getElementById('log');
const log_rows = document.getElementById('log-rows');
const log_strip = document.getElementById('log-strip');
const log_space = document.getElementById('log-space');
const save_button = document.getElementById('save');

const view = {
	store: null,     /* the answer shown */
	rows: 0,         /* rows in the view */
	top: 0,          /* row at the top edge, with the fraction scrolled past */
	row_h: 20,       /* px of an unwrapped row */
	first: 0,        /* rows [first, first + heights.length) are in the document */
	heights: [],
	key: '',         /* what the rows in the document show */
	digits: 0,       /* of the last line's number */
	set_scroll: -1,  /* the scrollTop set here last, told apart from the user's */
	current: -1,     /* the line of the current match, or the line gone to */
	found: null,     /* the search: {needle, bytes, match_case, lines, count, upto, hit} */
};

function filtered()
{
	return only_box.checked && view.found !== null;
}

function row_line(row)
{
	return filtered() ? view.found.lines[row] : row;
}

function plain()
{
	const s = view.store;
	return view.rows <= PLAIN_ROWS_MAX && (s === null || s.size <= PLAIN_BYTES_MAX);
}

/* A row: the line's number for the style sheet to show, and its text, the
 * search's matches in it marked. */
function make_row(line)
{
	const s = view.store, row = document.createElement('div');
	const shown = line_text(s, line), text = document.createElement('span');
	row.className = 'line' + (shown.cut ? ' cut' : '') + (line === view.current ? ' current' : '');
	row.dataset.n = line + 1;
	const f = view.found;
	const spans = f === null ? [] : spans_in(shown.text, f.needle, f.match_case);
	let at = 0;
	for (const [from, to] of spans) {
		const mark = document.createElement('mark');
		mark.textContent = shown.text.slice(from, to);
		text.append(shown.text.slice(at, from), mark);
		at = to;
	}
	text.append(shown.text.slice(at));
	row.append(text);
	return row;
}

/* Puts rows [first, last) in the document unless they are there already. */
function place_rows(first, last)
{
	/* Rows in the document are whole lines, which never change. */
	const key = [first, last, view.current, view.found && view.found.serial,
		     filtered(), wrap_box.checked].join();
	if (key === view.key)
		return;
	const all = document.createDocumentFragment();
	for (let r = first; r < last; r++)
		all.append(make_row(row_line(r)));
	log_strip.replaceChildren(all);
	view.key = key;
	view.first = first;
	view.heights = Array.from(log_strip.children, (e) => e.getBoundingClientRect().height);
}

function height_of(row)
{
	const i = row - view.first;
	return i >= 0 && i < view.heights.length ? view.heights[i] : view.row_h;
}

/* Moves top by dy pixels (negative: up). */
function move_top(dy)
{
	let row = Math.floor(view.top);
	let px = (view.top - row) * height_of(row) + dy;
	while (px < 0 && row > 0)
		px += height_of(--row);
	while (px >= height_of(row) && row < view.rows - 1)
		px -= height_of(row++);
	view.top = row + Math.min(Math.max(px, 0) / height_of(row), 0.999);
}

/* The scroll bar's range and its position for top, and back. */
function scroll_range()
{
	const space = Math.min(view.rows * view.row_h, SPACE_MAX);
	return {
		pixels: Math.max(space - log_view.clientHeight, 0),
		rows: Math.max(view.rows - log_view.clientHeight / view.row_h, 0),
	};
}

function render()
{
	const rows = view.rows;
	if (!plain() && !log_view.classList.contains('virtual'))
		view.top = log_view.scrollTop / view.row_h;  /* as the box was scrolled */
	log_view.classList.toggle('virtual', !plain());
	if (plain()) {
		place_rows(0, rows);
		log_strip.style.transform = log_rows.style.height = log_rows.style.marginBottom = '';
		log_space.style.height = '0';
		return;
	}
	const ch = log_view.clientHeight;
	log_rows.style.height = ch + 'px';
	log_rows.style.marginBottom = -ch + 'px';
	log_space.style.height = Math.min(rows * view.row_h, SPACE_MAX) + 'px';
	for (let pass = 0; pass < 2; pass++) {
		view.top = Math.min(Math.max(view.top, 0), rows - 0.001);
		const r0 = Math.floor(view.top);
		const first = Math.max(0, r0 - MARGIN_ROWS);
		place_rows(first, Math.min(rows, r0 + Math.ceil(ch / view.row_h) + 1 + MARGIN_ROWS));
		let y = -(view.top - r0) * height_of(r0);
		for (let r = first; r < r0; r++)
			y -= height_of(r);
		const bottom = y + view.heights.reduce((a, h) => a + h, 0);
		const gap = ch - bottom;
		if (pass === 0 && view.first + view.heights.length === rows && gap > 0.5 && view.top > 0) {
			move_top(-gap);  /* the last row's bottom at the view's bottom */
			continue;
		}
		log_strip.style.transform = 'translateY(' + y + 'px)';
		break;
	}
	sync_scroll_bar();
}

function sync_scroll_bar()
{
	const range = scroll_range();
	log_view.scrollTop = range.rows > 0 ? Math.min(view.top / range.rows, 1) * range.pixels : 0;
	view.set_scroll = log_view.scrollTop;
}

function on_scroll()
{
	if (plain() || Math.abs(log_view.scrollTop - view.set_scroll) < 1)
		return;
	const range = scroll_range();
	view.top = range.pixels > 0 ? log_view.scrollTop / range.pixels * range.rows : 0;
	render();
}

function scroll_by(dy)
{
	move_top(dy);
	render();
}

/* The number of rows in view; the width of the numbers' column. */
function set_rows(rows)
{
	view.rows = rows;
	const digits = String(line_count(view.store)).length;
	if (view.digits !== digits) {
		view.digits = digits;
		log_view.style.setProperty('--digits', digits);
	}
}

/* Brings the line into view, a third down from the top when it was not. */
function show_line(line)
{
	view.current = line;
	const row = filtered() ? first_at_or_after(view.found.lines, view.found.count, line) : line;
	if (plain()) {
		render();
		const e = log_strip.children[row];
		if (e && (e.offsetTop < log_view.scrollTop ||
			  e.offsetTop + e.offsetHeight > log_view.scrollTop + log_view.clientHeight))
			log_view.scrollTop = e.offsetTop - log_view.clientHeight / 3;
		return;
	}
	const in_view = log_view.clientHeight / view.row_h;
	if (row < view.top || row + 1 > view.top + in_view - 1)
		view.top = Math.max(0, row - Math.floor(in_view / 3));
	render();
}

/* Changes the rows shown (filter on or off), keeping the line at the top. */
function refilter()
{
	if (view.store === null)
		return;
	const top_line = view.rows > 0 ? row_line(Math.floor(view.top)) : 0;
	const f = view.found;
	set_rows(filtered() ? f.count : line_count(view.store));
	view.top = filtered() ? first_at_or_after(f.lines, f.count, top_line) : top_line;
	view.key = '';
	render();
	const e = plain() ? log_strip.children[Math.floor(view.top)] : null;
	if (e)
		log_view.scrollTop = e.offsetTop;
}

function on_view_key(event)
{
	if (plain() || event.altKey)
		return;
	const page = log_view.clientHeight - view.row_h;
	const moves = {
		ArrowDown: () => scroll_by(view.row_h), ArrowUp: () => scroll_by(-view.row_h),
		PageDown: () => scroll_by(page), PageUp: () => scroll_by(-page),
		' ': () => scroll_by(event.shiftKey ? -page : page),
		Home: () => { view.top = 0; render(); },
		End: () => { view.top = view.rows; render(); },
	};
	if (moves[event.key] === undefined || (event.key === ' ' && event.ctrlKey))
		return;
	event.preventDefault();
	moves[event.key]();
}

function on_wheel(event)
{
	if (plain() || event.ctrlKey || event.deltaY === 0)
		return;
	event.preventDefault();
	const unit = [1, view.row_h, log_view.clientHeight][event.deltaMode] || 1;
	scroll_by(event.deltaY * unit);
	log_view.scrollLeft += event.deltaX * unit;
}

/* The height of an unwrapped row, from one put in the document. */
function measure_row()
{
	const probe = document.createElement('div');
	probe.className = 'line';
	probe.dataset.n = 1;
	probe.textContent = '0';
	log_strip.replaceChildren(probe);
	view.row_h = probe.getBoundingClientRect().height || view.row_h;
	log_strip.replaceChildren();
	view.key = '';
}

/* ---- The request -------------------------------------------------------
 * One request at a time: a new one, or Cancel, aborts the one in flight.
 * The body is read as it arrives; every PAINT_MS the progress and the rows
 * are brought up to date, and the browser gets a turn to show them. The
 * page marks its steps for the benchmark (performance marks "history-*"). */
let asking = null;  /* the request in flight */
const marks = ['history-submit', 'history-first-bytes', 'history-first-rows', 'history-indexed'];

function plural(n, word)
{
	return n + ' ' + word + (n === 1 ? '' : 's');
}

function amount(bytes)
{
	if (bytes < 1024)
		return plural(Math.round(bytes), 'byte');
	const kib = bytes < 1024 * 1024;
	return (bytes / (kib ? 1024 : 1024 * 1024)).toFixed(1) + (kib ? ' KiB' : ' MiB');
}

function code_text(code)
{
	const meaning = result_meanings[code] || 'a code that this page does not know';
	return 'Result ' + code + ': ' + meaning + '.';
}

/* state: idle, busy, ok, empty (a log of 0 bytes), failure (a result code
 * other than 0), cancelled or error (no answer, or not an envelope); the
 * style sheet colours the status by it. code: once the answer gave one. */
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
	Object.assign(view, {store: null, rows: 0, top: 0, key: '', digits: 0, current: -1, found: null});
	for (const e of [log_head, log_note, tools, log_view, progress])
		e.hidden = true;
	log_strip.replaceChildren();
	log_space.style.height = '0';
	find_count.textContent = '';
	go_note.textContent = '';
}

function show_progress(req)
{
	const s = req.store, seconds = (performance.now() - req.started) / 1000;
	const took = seconds < 1 ? Math.round(seconds * 1000) + ' ms' : seconds.toFixed(1) + ' s';
	progress.textContent = 'Received ' + amount(s.size) + ' in ' + took + ' (' +
		amount(s.size / Math.max(seconds, 0.001)) + '/s)' +
		(s.done ? '.' : ', ' + plural(line_count(s), 'line') + ' so far\u2026');
	progress.hidden = false;
}

/* Shows the lines that have come, and marks the first time there are any. */
function paint(req)
{
	const s = req.store;
	req.painted = performance.now();
	show_progress(req);
	if (s.head === MORE || s.head === null || s.head.code !== 0 || line_count(s) === 0)
		return;
	if (log_view.hidden) {
		log_view.hidden = false;
		tools.hidden = false;
		measure_row();
	}
	const f = view.found;
	if (f !== null && f.upto < line_count(s)) {
		find_lines(s, f, line_count(s));  /* the search goes on over what came */
		show_count();
	}
	set_rows(filtered() ? f.count : line_count(s));
	render();
	if (!req.first_rows) {
		req.first_rows = true;
		performance.mark('history-first-rows');
	}
}

/* Takes one chunk of the body; false when the body is not an envelope. */
function take(req, chunk)
{
	const s = req.store;
	if (s.size === 0)
		performance.mark('history-first-bytes');
	store_append(s, chunk);
	if (s.head === MORE) {
		const first = bytes_of(s, 0, Math.min(s.size, head_max));
		s.head = read_head(first, first.length);
		if (s.head === null)
			return false;
		if (s.head !== MORE)
			got_head(req);
	}
	if (s.head === MORE)
		return true;
	if (s.head.code !== 0)
		return s.size <= s.head.at + envelope_close.length;
	/* The last bytes may be the closing tag, not the log's. */
	take_lines(s, s.size - envelope_close.length);
	return true;
}

/* The result code is known from the envelope's head: shown at once. */
function got_head(req)
{
	const s = req.store, code = s.head.code;
	set_status('busy', code_text(code) + (code === 0 ? ' Receiving the history log of "' +
		   req.device_id + '"\u2026' : ''), code);
	if (code === 0) {
		s.log_start = s.scanned = s.head.at;
		add_start(s, s.head.at);
	}
}

function next_turn()
{
	return new Promise((resolve) => setTimeout(resolve, 0));
}

/* Reads the answer to url: {http} for an HTTP error, {not_envelope}, or
 * {done}; throws what fetch and the reader throw. */
async function receive(req, url)
{
	const response = await fetch(url, {cache: 'no-store', signal: req.controller.signal});
	req.answered = true;
	if (!response.ok) {
		response.body.cancel().catch(() => {});
		return {http: response};
	}
	const reader = response.body.getReader();
	for (;;) {
		const {done, value} = await reader.read();
		if (done)
			return {done: true};
		if (!take(req, value)) {
			reader.cancel().catch(() => {});
			return {not_envelope: true};
		}
		if (performance.now() - req.painted > PAINT_MS ||
		    (!req.first_rows && line_count(req.store) > 0)) {
			paint(req);
			await next_turn();
		}
	}
}

/* Asks for the history of device_id, with the form's parameters (the
 * request number and the device id) as the query. */
async function ask(device_id)
{
	if (asking !== null)
		asking.controller.abort();
	const req = {controller: new AbortController(), device_id: device_id, store: new_store(),
		     started: performance.now(), painted: 0, first_rows: false, answered: false};
	asking = req;
	clear_log();
	view.store = req.store;
	view.found = new_search(find_input.value);  /* the same search in the new log */
	req.store.name = device_id + '.log';
	marks.forEach((m) => performance.clearMarks(m));
	performance.mark('history-submit');
	set_status('busy', 'Asking for the history of "' + device_id + '"\u2026');
	cancel_button.hidden = false;
	const url = new URL(form.action);
	url.search = new URLSearchParams(new FormData(form)).toString();
	let outcome;
	try {
		outcome = await receive(req, url);
	} catch (e) {
		outcome = {error: e};
	}
	if (asking !== req)
		return;  /* a newer request took over */
	asking = null;
	cancel_button.hidden = true;
	conclude(req, outcome);
}

function conclude(req, outcome)
{
	const s = req.store, e = outcome.error;
	if (e !== undefined && e.name === 'AbortError')
		return cancelled(req);
	if (e !== undefined || outcome.http || outcome.not_envelope || !finish_store(s))
		clear_log();
	if (e !== undefined && !req.answered)
		set_status('error', 'The server cannot be reached (' + e.message + '). ' +
			   'Check that it is running, then try again.');
	else if (e !== undefined)
		set_status('error', 'The answer broke off after ' + plural(s.size, 'byte') +
			   ' (' + e.message + '). Try again.');
	else if (outcome.http)
		set_status('error', 'The server answered HTTP ' + outcome.http.status + ' ' +
			   outcome.http.statusText + ' instead of a history.');
	else if (view.store === null)
		set_status('error', 'The server\'s answer (' + plural(s.size, 'byte') +
			   (outcome.not_envelope ? ' so far' : '') + ') is not a history response.');
	else
		show_envelope(req);
}

function cancelled(req)
{
	const s = req.store, lines = line_count(s);
	set_status('cancelled', 'Cancelled after ' + plural(s.size, 'byte') + (lines > 0 ?
		   ': the first ' + plural(lines, 'line') + ' that came are shown. ' +
		   'Saving needs the whole log.' : '.'));
	if (lines > 0) {
		paint(req);
		progress.hidden = true;
	} else {
		clear_log();
	}
}

function show_envelope(req)
{
	const s = req.store, code = s.head.code, id = req.device_id;
	if (code !== 0) {
		clear_log();
		set_status('failure', code_text(code) + ' Device id asked for: "' + id + '".', code);
		return;
	}
	if (s.log_end === s.log_start) {
		clear_log();
		set_status('empty', code_text(0) + ' The history log of "' + id +
			   '" is empty: 0 bytes.', 0);
		return;
	}
	set_status('ok', code_text(0) + ' History log of "' + id + '":', 0);
	paint(req);
	performance.mark('history-indexed');
	log_size.textContent = plural(s.log_end - s.log_start, 'byte') + ', ' +
		plural(line_count(s), 'line');
	log_head.hidden = false;
	if (!s.exact) {
		log_note.textContent = 'Some bytes of this log are not UTF-8 text and show ' +
			'as \uFFFD. Saving keeps every byte as it is.';
		log_note.hidden = false;
	}
	show_count();  /* no longer "so far" */
}

/* Saves the log on screen, byte for byte, as <device id>.log. */
function save_log()
{
	if (result.dataset.state !== 'ok' || view.store === null)
		return;
	const link = document.createElement('a');
	link.href = URL.createObjectURL(log_blob(view.store));
	link.download = view.store.name;
	document.body.append(link);
	link.click();
	link.remove();
	setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

/* ---- The controls ------------------------------------------------------ */
let find_timer = 0;
let find_serial = 0;

/* A search for text that has searched no line yet; null for no text. */
function new_search(text)
{
	return text === '' ? null : {needle: text, bytes: utf8(text), match_case: match_case_box.checked,
				     lines: new Uint32Array(1024), count: 0, upto: 0, hit: -1,
				     serial: ++find_serial};
}

/* Searches the lines that have come for the text of the find field, and
 * with jump brings the first match from the view's top into view. */
function run_find(jump)
{
	clearTimeout(find_timer);
	find_timer = 0;
	const s = view.store, text = find_input.value;
	if (s === null)
		return;
	view.found = new_search(text);
	if (view.found !== null)
		find_lines(s, view.found, line_count(s));
	const top_line = view.rows > 0 ? row_line(Math.floor(view.top)) : 0;
	refilter();
	if (jump && view.found !== null && view.found.count > 0)
		step(1, top_line);
	show_count();
}

function show_count()
{
	const f = view.found;
	const so_far = view.store !== null && !view.store.done ? ' so far' : '';
	find_count.textContent = f === null ? '' : f.count === 0 ? 'No matching line' + so_far :
		(f.hit >= 0 ? f.hit + 1 + ' of ' : '') + plural(f.count, 'matching line') + so_far;
}

/* To the next (dir 1) or previous (dir -1) matching line; the first step
 * goes from the line at the view's top, as a browser's find bar does. */
function step(dir, from_line)
{
	const f0 = view.found;
	if (find_timer !== 0 || (f0 === null ? find_input.value !== '' :
	    f0.needle !== find_input.value || f0.match_case !== match_case_box.checked))
		run_find(false);  /* the field holds what was not searched for yet */
	const f = view.found;
	if (f === null || f.count === 0)
		return;
	if (f.hit < 0) {
		const line = from_line !== undefined ? from_line :
			view.rows > 0 ? row_line(Math.floor(view.top)) : 0;
		const i = first_at_or_after(f.lines, f.count, line);
		f.hit = dir > 0 ? i % f.count : (i + f.count - 1) % f.count;
	} else {
		f.hit = (f.hit + dir + f.count) % f.count;
	}
	show_line(f.lines[f.hit]);
	show_count();
}

function go_to_line()
{
	const s = view.store, text = go_input.value.trim(), count = s === null ? 0 : line_count(s);
	const n = /^[0-9]+$/.test(text) ? Number(text) : 0;
	if (n < 1 || n > count) {
		go_note.textContent = count > 0 ? 'Give a line number from 1 to ' + count + '.' : 'No lines yet.';
		return;
	}
	go_note.textContent = '';
	if (only_box.checked) {
		only_box.checked = false;  /* the line may be one that the filter hides */
		refilter();
	}
	show_line(n - 1);
}

form.addEventListener('submit', (event) => {
	event.preventDefault();
	ask(device_input.value);
});
cancel_button.addEventListener('click', () => asking !== null && asking.controller.abort());
save_button.addEventListener('click', save_log);
find_input.addEventListener('input', () => {
	clearTimeout(find_timer);
	find_timer = setTimeout(() => run_find(true), FIND_DELAY_MS);
});
/* A change that made no input event (a script or a form filler). */
find_input.addEventListener('change', () => {
	const f = view.found;
	if (find_timer === 0 && (f === null ? '' : f.needle) !== find_input.value)
		run_find(false);
});
find_input.addEventListener('keydown', (event) => {
	if (event.key !== 'Enter')
		return;
	event.preventDefault();
	step(event.shiftKey ? -1 : 1);
});
document.getElementById('find-next').addEventListener('click', () => step(1));
document.getElementById('find-prev').addEventListener('click', () => step(-1));
match_case_box.addEventListener('change', () => run_find(false));
only_box.addEventListener('change', refilter);
wrap_box.addEventListener('change', () => {
	log_view.classList.toggle('wrap', wrap_box.checked);
	view.key = '';
	render();
});
go_form.addEventListener('submit', (event) => {
	event.preventDefault();
	go_to_line();
});
log_view.addEventListener('scroll', on_scroll);
log_view.addEventListener('wheel', on_wheel, {passive: false});
log_view.addEventListener('keydown', on_view_key);
new ResizeObserver(() => view.store !== null && !log_view.hidden && render()).observe(log_view);
/* Only the rows in view are in the document, so the browser's own find
 * would miss the rest: Ctrl+F goes to the page's search once a log shows. */
document.addEventListener('keydown', (event) => {
	if ((event.ctrlKey || event.metaKey) && event.key === 'f' && !tools.hidden) {
		event.preventDefault();
		find_input.focus();
		find_input.select();
	}
});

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

offer_devices();
