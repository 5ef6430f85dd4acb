// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vst3scan
{

/** Why something could not be done: one line that names what failed and the system's reason. */
struct Failure
{
    Failure (std::string why) : reason (std::move (why)) {}
    Failure (const char* why) : reason (why) {}

    /** From any text that gives its UTF-8 as a std::string (a juce::String): this layer needs no JUCE. */
    template <typename Text, typename = decltype (std::declval<const Text&>().toStdString())>
    Failure (const Text& why) : reason (why.toStdString())
    {
    }

    std::string reason;

    /** Refused on purpose: what was read holds what no input of its kind may hold (a document type
        declaration, an entity), which is a reason to stop, where text of another kind may merely be
        passed over.
    */
    bool refused = false;

    /** The system lacked a resource just then (processes, memory, descriptors): the same may work
        later, or with fewer things at once.
    */
    bool transient = false;
};

/** What a step that can fail gives back: its value, or the failure that stopped it. Expected<> is a
    step that gives nothing back but whether it was done.
*/
template <typename Value = std::monostate>
class Expected
{
public:
    Expected() = default;
    Expected (Value value) : state (std::move (value)) {}
    Expected (Failure failure) : state (std::move (failure)) {}

    explicit operator bool() const { return std::holds_alternative<Value> (state); }

    Value& operator*() { return std::get<Value> (state); }
    const Value& operator*() const { return std::get<Value> (state); }
    Value* operator->() { return &std::get<Value> (state); }
    const Value* operator->() const { return &std::get<Value> (state); }

    const std::string& reason() const { return std::get<Failure> (state).reason; }
    const Failure& failure() const { return std::get<Failure> (state); }

private:
    std::variant<Value, Failure> state;
};

} // namespace vst3scan
