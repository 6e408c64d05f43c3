// An engine that returns a scripted list of outputs, so that tests can check
// exactly what a draw makes of given outputs and how many it consumes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sampling/thread_random.h"

namespace vornet::testing {

struct ScriptedEngine {
    std::vector<uint32_t> outputs;
    size_t used = 0;

    uint32_t operator()() {
        // Thrown, not returned: a draw that keeps rejecting must not loop for ever.
        if (used >= outputs.size())
            throw std::out_of_range("drew more than the " + std::to_string(outputs.size()) +
                                    " scripted outputs");
        return outputs[used++];
    }
};

using ScriptedRandom = BasicThreadRandom<ScriptedEngine>;

inline ScriptedRandom scripted(std::vector<uint32_t> outputs) {
    return ScriptedRandom(ScriptedEngine{std::move(outputs)});
}

}  // namespace vornet::testing
