// The monitor's globals and routines, shared by its modules.
#pragma once

#include <cstdint>

extern const char* prompt;   // the command prompt
extern char buffer[16384];   // the line being edited, the file name, each file chunk
extern int16_t com_mode;     // input mode: 1 hexadecimal, anything else ASCII
extern int16_t rpt_mode;     // readback display: 0 characters, anything else hexadecimal
extern uint32_t kxaddr;      // the monitor's copy of the board address
extern int16_t input_ended;  // 1 once the keys' input (a pipe, a file) has ended

// The line editor, inline_: its own name, inline, is a C++ keyword.
int16_t inline_(const char* text, char* line, int16_t limit, int16_t flag);
int16_t inkey(void);
int16_t asctohex(char* line, int16_t len);

int16_t idle(void);
void last_reports(void);
int16_t rpt_errs(void);
int16_t rpt_rback(void);

void sfkey(int16_t k);
int16_t kxsend(int16_t fd);
