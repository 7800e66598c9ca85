// The view's paths into a board's history (docs/view.md): its lines, the picture and
// state right after a command, a pixel's history. All of it is made on copies of the
// board's state: nothing reaches the board. What a request asks is checked at once; the
// answer is worked out off the server's thread (http::Answer::later).
#pragma once

#include "emu/history.hpp"
#include "http.hpp"
#include "loop.hpp"

namespace view {

// ?from=A&to=B: the lines of commands A to B (at most 2000 lines).
http::Answer history_lines(const kxemu::History& h, const http::Request& req);
// ?k=K: the picture after command K, colour-indexed, as frame.png is.
http::Answer history_step_png(const kxemu::History& h, const http::Request& req);
// ?k=K: the state after command K.
http::Answer history_step_json(const kxemu::History& h, const http::Request& req);
// ?x=X&y=Y&k=K: every change of pixel X, Y (line 0 the top line, as the page draws it)
// up to command K.
http::Answer history_pixel(const kxemu::History& h, const http::Request& req, int height);

}  // namespace view
