/*
 * An in-memory CloudSettingsStorage. Its read, write and remove each log their operation and name,
 * then run any failure injected for that pair, all under one lock. Failures set with failOn stay
 * until heal clears them. values and calls are public, so tests seed and inspect them directly.
 */
#pragma once

#include "MorvaneCloud/Access/CloudAccess.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

// An in-memory setting store that records every call and fails the calls it
// is told to, with the error it is given.
class MemoryCloudSettings final : public CloudSettingsStorage {
public:
    enum class Operation { read, write, remove };

    std::optional<std::string> read(const std::string& name) override {
        std::lock_guard lock(mutex_);
        note(Operation::read, name);
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }

    void write(std::string_view bytes, const std::string& name) override {
        std::lock_guard lock(mutex_);
        note(Operation::write, name);
        // note runs first, so an injected failure leaves the stored value unchanged.
        values[name] = std::string(bytes);
    }

    void remove(const std::string& name) override {
        std::lock_guard lock(mutex_);
        note(Operation::remove, name);
        values.erase(name);
    }

    // Every later call of `operation` on `name` throws what `fail` throws.
    void failOn(Operation operation, const std::string& name, std::function<void()> fail) {
        std::lock_guard lock(mutex_);
        // A second failOn for the same operation and name replaces the first.
        failures_[{operation, name}] = std::move(fail);
    }
    void failOn(Operation operation, const std::string& name) {
        failOn(operation, name, [] { throw std::runtime_error("injected failure"); });
    }
    void heal() {
        std::lock_guard lock(mutex_);
        failures_.clear();
    }
    size_t callCount() {
        std::lock_guard lock(mutex_);
        return calls.size();
    }

    std::map<std::string, std::string> values;
    std::vector<std::pair<Operation, std::string>> calls;

private:
    void note(Operation operation, const std::string& name) {
        // The call is logged before its failure runs, so failed calls still count in callCount.
        calls.emplace_back(operation, name);
        const auto found = failures_.find({operation, name});
        // The injected function runs while mutex_ is held.
        if (found != failures_.end()) found->second();
    }

    std::mutex mutex_;
    std::map<std::pair<Operation, std::string>, std::function<void()>> failures_;
};

} // namespace morvane::test
