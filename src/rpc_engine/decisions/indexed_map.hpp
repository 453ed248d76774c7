#pragma once
// A map that remembers the order in which its keys were first inserted;
// replacing a value keeps the key's place.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rpc_engine::decisions::indexed_map {

template <class V>
class IndexedMap {
 public:
  void insert(const std::string& key, V value) {
    auto [it, fresh] = index_.try_emplace(key, values_.size());
    if (fresh)
      values_.push_back(std::move(value));
    else
      values_[it->second] = std::move(value);
  }
  V* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &values_[it->second];
  }
  std::vector<V> into_values() && { return std::move(values_); }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<V> values_;
};

}  // namespace rpc_engine::decisions::indexed_map
