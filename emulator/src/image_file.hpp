// The machine image's file and its path. kxboard builds the image under a private name
// beside the path and then puts it there in one step, so that nobody ever sees half an
// image and of two kxboards started at once exactly one gets the path. It replaces only
// an image whose kxboard has gone, and at the end removes only the file it put there.
#pragma once

#include <sys/types.h>

#include <string>

namespace kxemu::image_file {

// Which file a path names, so that kxboard can tell its own image from another.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
};

// A new file beside path, readable and writable by its owner only, under a name of its
// own (returned in temp). Returns the open descriptor, or -1 with errno set.
int create_beside(const std::string& path, std::string& temp);

// Puts the file at temp at path: at once where nothing is there, in place of a stale
// image (its kxboard has gone, or it is empty) otherwise; temp is gone afterwards.
// Returns 0, or an errno: EEXIST when a live image or any other file is there.
int place(const std::string& temp, const std::string& path);

// Why place refused path, as one line for the user: the running kxboard (and its pid),
// or what else is there, and what to do.
std::string occupied(const std::string& path);

enum class State { Ours, Removed, Replaced, Shrunk };
// What is at path now, for the image of identity id and size bytes that was put there.
State state(const std::string& path, Identity id, size_t size);

// Removes path if it still names the file id.
void remove_if_ours(const std::string& path, Identity id);

}  // namespace kxemu::image_file
