// The pins of a filter with one input and a list of outputs, in that order, as pinAt gives them.
#pragma once

#include <dshowbase/PinBase.h>

#include <memory>
#include <vector>

template <typename Output>
PinBase* inputThenOutputs(PinBase* input, const std::vector<std::unique_ptr<Output>>& outputs,
                          int index) {
    if (index == 0) {
        return input;
    }
    if (index > 0 && index <= static_cast<int>(outputs.size())) {
        return outputs[static_cast<size_t>(index - 1)].get();
    }
    return nullptr;
}
