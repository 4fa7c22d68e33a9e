#pragma once

#include <string>

// A path's two parts, as text: no file system is asked.

namespace structpf {

// The folder part with its final '/', "./" for a bare name: a path to the
// folder that holds the entry, and one that a name in it can be appended to.
std::string Directory(const std::string& path);

// The name without its folder.
std::string BaseName(const std::string& path);

}  // namespace structpf
