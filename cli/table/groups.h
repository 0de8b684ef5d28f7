// groups.h - the groups of a table by name, in order of first appearance.
#ifndef TARVEL_CLI_TABLE_GROUPS_H
#define TARVEL_CLI_TABLE_GROUPS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "table.h"
#include "table/text.h"

namespace tarvel_cli {
namespace reading {

// The groups seen so far, by name.
class Groups {
 public:
  explicit Groups(std::vector<std::string> &names) : names_(names) {}
  // The index of the group named text, added when new; kNone past kMaxGroups.
  std::size_t find(std::string_view text, bool add) {
    if (last_ != kNone && names_[last_] == text) return last_;
    key_.assign(text.data(), text.size());
    const auto it = index_.find(key_);
    if (it != index_.end()) return last_ = it->second;
    if (!add || names_.size() >= kMaxGroups) return kNone;
    names_.push_back(key_);
    index_.emplace(key_, names_.size() - 1);
    return last_ = names_.size() - 1;
  }
  // The index of the group named key, or kNone; changes nothing, so that
  // several threads may call it at once while no thread calls find.
  std::size_t known(const std::string &key) const {
    const auto it = index_.find(key);
    return it != index_.end() ? it->second : kNone;
  }
  void index_existing() {
    for (std::size_t g = 0; g < names_.size(); ++g) index_.emplace(names_[g], g);
  }

 private:
  std::vector<std::string> &names_;
  std::unordered_map<std::string, std::size_t> index_;
  std::string key_;
  std::size_t last_ = kNone;
};

}  // namespace reading
}  // namespace tarvel_cli

#endif
