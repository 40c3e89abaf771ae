/*
 * utilkel: the utility module that every program of the appliance links.
 * Sections: debug log; text helpers.
 * Results follow one rule: 0 for success, a negative code for failure,
 * unless a function says otherwise.
 */
#ifndef UTILKEL_H
#define UTILKEL_H

/* ---- Debug log ------------------------------------------------------- */

/*
 * Sends one time-stamped line to the debug queue (key 303), or, when no
 * queue can be opened and the debug marker exists, appends it to the
 * fallback file of this process and thread. Never waits, never throws.
 * Returns 0 when sent, -1 when the send was refused or nothing could take
 * the line; on the fallback path 0 when the file cannot be opened and else
 * the result of closing the file.
 */
int kel_debug_print(const char* tag, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

/* ---- Text helpers ---------------------------------------------------- */

/* 1 if text is at most one leading "-" and at most limit decimal digits
 * (a negative limit sets no bound), else 0. */
int check_int(const char* text, int limit);

/* 1 if text is at most limit decimal digits, else 0. */
int check_digits(const char* text, int limit);

/* Copies at most size - 1 bytes of source into target and fills the rest
 * of its size bytes with NUL, so target is always terminated; writes
 * nothing past target[size - 1], and nothing at all when size is 0.
 * Returns target. */
char* strncpytrm(char* target, const char* source, unsigned size);

/*
 * Scrambles two texts together in place: each character moves within the
 * alphabet "+" to "z" by a shift drawn from its position and its neighbour,
 * and the last character of each text draws on the first of the other, so
 * the pair is only restored together, each text in its own role. Lengths
 * and terminators stay as they are. An obfuscation, not encryption.
 * A pair in which either text is empty is left unchanged. Returns nothing.
 */
void kel_encode(char* first, char* second);

/*
 * Restores, in place, a pair exactly as kel_encode left it, first and
 * second in the same roles. Alphabet characters come back as they were;
 * bytes 1 to 42 come back raised by 80, bytes 123 to 127 lowered by 80.
 * A pair in which either text is empty is left unchanged. Returns nothing.
 */
void kel_decode(char* first, char* second);

#endif
