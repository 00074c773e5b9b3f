#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace veskly {

// A value that is still loading, has arrived (possibly as none), or failed.
template <typename T> struct AsyncValue {
    enum class State { loading, data, error };

    State state = State::loading;
    std::optional<T> value; // with data: the value, or none
    QString error; // with error: its text, ready to show when it came from the server
    std::exception_ptr exception; // with error: the failure itself

    bool isLoading() const { return state == State::loading; }
    bool hasData() const { return state == State::data; }
    bool hasError() const { return state == State::error; }

    static AsyncValue loading() { return {}; }
    static AsyncValue data(std::optional<T> value) { return { State::data, std::move(value), {}, {} }; }
    static AsyncValue failed(QString text, std::exception_ptr exception)
    {
        return { State::error, std::nullopt, std::move(text), std::move(exception) };
    }
};

} // namespace veskly
