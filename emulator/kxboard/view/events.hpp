// The event stream of one page: what changed on its board since the page last heard,
// as Server-Sent Events. Only the newest state and picture are ever sent; a page that
// fell behind gets the latest of each, never a backlog.
#pragma once

#include <cstdint>
#include <string>

#include "sampler.hpp"

namespace view {

struct Cursor {  // what a page has been sent
    uint64_t version = 0, state = 0, frame = 0, log_next = 0;
};

// The events for what `p` has beyond `c`, and c moved past them; empty when nothing is new.
//   event: state  data: the state's JSON
//   event: frame  data: {"version":N}, the picture to fetch from frame.png
//   event: log    data: {"from":SEQ,"lines":[["t","M 0,0"],...]}, kinds t, e (error
//                 report sent) and r (reply sent); from > the page's last seq + 1 when
//                 lines went by faster than the page heard of them
std::string compose_events(const Published& p, Cursor& c);

}  // namespace view
