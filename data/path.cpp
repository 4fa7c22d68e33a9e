/*
 * Splits at the last '/', so Directory(p) + BaseName(p) names the same entry: "a/b" gives "a/" and
 * "b".
 */
#include "path.hpp"

namespace structpf {

std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace structpf
