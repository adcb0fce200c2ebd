#pragma once
// A stream that keeps the actions its decoder records, for the tests to read.
#include <utility>

#include "xpath/xpath_action_list.h"
#include "xpath/xpath_stream.h"

class RecordingStream : public xpath_stream {
public:
    using xpath_stream::xpath_stream;
    void record_action(xpath_action action) override { actions.add(std::move(action)); }
    int action_count() const override { return actions.count(); }
    xpath_action_list actions;
};
