// Directories that no walk enters, by name or by host path (the settings' EXCLUDE section).
#include <fnmatch.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dosfs.h"

namespace dos {

ExcludeRules ParseExcludes(const std::vector<std::string>& values,
                           std::vector<std::size_t>* refused) {
  ExcludeRules rules;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& value = values[i];
    const bool hasSlash = value.find('/') != std::string::npos;
    // A path pattern matches whole host paths, which begin with "/": it must begin with "/"
    // or with a wildcard that can stand for it ("*/build/tmp"). "build/tmp" would match
    // nothing, nor would an empty value: said, never dropped quietly.
    if (value.empty() || (hasSlash && value.find_first_of("/*?[") != 0)) {
      if (refused) refused->push_back(i);
      continue;
    }
    if (!hasSlash) {
      rules.names.push_back(value);
      continue;
    }
    // "/srv/cache/" names the directory "/srv/cache": a host path never ends in "/".
    std::string path = value;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    rules.paths.push_back(std::move(path));
  }
  return rules;
}

bool ExcludeRules::Matches(const char* hostName,
                           const std::function<std::string()>& hostPath) const {
  for (const std::string& p : names)
    if (::fnmatch(p.c_str(), hostName, 0) == 0) return true;
  if (paths.empty()) return false;
  const std::string path = hostPath();
  for (const std::string& p : paths)
    if (::fnmatch(p.c_str(), path.c_str(), 0) == 0) return true;
  return false;
}

namespace {

std::mutex gExcludesMutex;
std::shared_ptr<const ExcludeRules> gExcludes;  // none when empty

}  // namespace

void SetExcludes(ExcludeRules rules) {
  std::shared_ptr<const ExcludeRules> next;
  if (!rules.empty()) next = std::make_shared<const ExcludeRules>(std::move(rules));
  std::lock_guard<std::mutex> lock(gExcludesMutex);
  gExcludes = std::move(next);
}

std::shared_ptr<const ExcludeRules> Excludes() {
  std::lock_guard<std::mutex> lock(gExcludesMutex);
  return gExcludes;
}

}  // namespace dos
