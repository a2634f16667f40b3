#pragma once
// A session of the Python client (remote_client.py session): one process,
// one channel, unary calls by method name answered one at a time, and the
// log stream followed beside them. The calling (GUI) thread's Qt events are
// pumped while it waits, so a handler that needs the GUI thread gets it.

#include <QByteArray>
#include <QProcess>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavric::testing {

class PythonSession {
public:
    // Starts the client against the address ("127.0.0.1:50051").
    explicit PythonSession(const std::string& address);
    // Ends the session: standard input closed, the client given 5 s, then killed.
    ~PythonSession();
    PythonSession(const PythonSession&) = delete;
    PythonSession& operator=(const PythonSession&) = delete;

    bool Started() const { return started_; }
    // One call, e.g. Call("System/ConnectDevice", {{"serial_number", "EMU0001"}}):
    // {"code": "OK" or a gRPC code's name, "details": text, "reply": the reply
    // (field names as in the schema)}; code "NO_ANSWER" when the client gave
    // none before the deadline.
    nlohmann::json Call(const std::string& method, const nlohmann::json& request = nlohmann::json::object(),
                        std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Starts following the log stream; false when the client did not confirm.
    bool WatchLog();
    // Waits for a log item (seconds, nanos, level, message) that `match`
    // accepts among those received so far and later ones; false on the deadline.
    bool WaitForLog(const std::function<bool(const nlohmann::json&)>& match,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // What the client wrote on its standard error so far.
    std::string Errors();

private:
    // Sends one line and waits for the next answer that is not a log item.
    nlohmann::json Exchange(const nlohmann::json& line, std::chrono::milliseconds deadline);
    // Moves the complete lines the client wrote into answers_ and logs_.
    void ReadLines();

    QProcess process_;
    bool started_ = false;
    QByteArray partial_;
    std::deque<nlohmann::json> answers_;
    std::vector<nlohmann::json> logs_;
};

}  // namespace tavric::testing
