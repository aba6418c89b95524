#include "paths.h"

#include "platform/platform.h"

std::string_view lastpart(std::string_view path) {
  return path.substr(folderpart(path).size());
}

std::string_view folderpart(std::string_view path) {
  for (std::size_t k = path.size(); k > 0; --k)
    if (isseparator(path[k - 1])) return path.substr(0, k);
  return {};
}
