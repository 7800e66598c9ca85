// DOS console input on a Linux terminal, pipe or file. Keys come as DOS delivers them:
// a character code 1..255, or for an extended key (function keys, cursor keys) a 0
// followed by its scan code on the next read (F1..F10 are 3Bh..44h, cursor left 4Bh).
// When standard input is a terminal it is put into a mode without echo and line
// buffering at the first key call, and always restored as it was found: at exit, at
// exit status -1, on every signal that ends the program and while a signal stops it
// (key-at-a-time again when it continues). A write past the file-size limit then fails
// with EFBIG, as on a full disk, instead of ending the program.
#pragma once

enum { CON_EOF = -1, CON_TOOLONG = -2 };

// An extended key as one number, the way kxterm's inkey returns it: CON_EXTENDED plus
// its scan code. The scan codes the programs act on:
enum { CON_EXTENDED = 0x100, CON_SCAN_F1 = 0x3B, CON_SCAN_F10 = 0x44, CON_SCAN_LEFT = 0x4B };

// DOS function 0Bh: nonzero when a key is waiting. Never waits for one: when none is
// waiting it may yield the processor for up to about 2 ms, but returns as soon as a key
// comes.
int con_kbhit(void);

// DOS function 08h: the next key code without echo, waiting for it; CON_EOF when the
// input has ended.
int con_getch(void);

// One word as scanf("%s") reads it: leading white space skipped, the word ending at the
// next white space (which is consumed). The terminal echoes the line while it is typed.
// Returns the word's length, with the word NUL-terminated in buf; CON_EOF when the input
// ends before a word; CON_TOOLONG when the word does not fit in size - 1 bytes (the whole
// word is consumed, buf holds nothing useful).
int con_getword(char* buf, int size);

// Puts the terminal back as it was found, if the console changed it; nothing otherwise.
// Safe to call from a signal handler: for a program that is about to end on an event
// of its own (its board went away, say) while a key call may have left the terminal raw.
void con_restore(void);

// Which keys come through. 0 (the default): the keys the programs know; a lone Escape
// and sequences of keys DOS has no code for here are consumed and ignored. 1: every key
// press is one key: Escape is 27, any other key not known here is an extended key with
// scan code 0. From a pipe or file, Escape followed by anything but a sequence is Escape
// and then that byte; on a terminal it is one key (Alt with a key).
void con_every_key(int on);

// Forgets the input read ahead, a key decoded ahead and whether the input has ended, so
// that the next key call reads standard input afresh: for a caller that puts another
// file on standard input (the key decoder's fuzz target does, for each input).
void con_input_reset(void);

// 1 once after the program was continued from a stop (Ctrl-Z and the shell's fg, or a
// SIGCONT): the shell may have written over the screen meanwhile, so a program that
// edits a line shows it again; 0 otherwise.
int con_resumed(void);

// How Ctrl-C is taken: 0 (the default) ends the program as the terminal's interrupt
// does; 1 delivers it as key code 3.
void con_break(int as_key);
