#include "paths.h"

std::string_view lastpart(std::string_view path) {
  return path.substr(folderpart(path).size());
}

std::string_view folderpart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}
