/*
 * Runs the AT-SPI client script as a child process and talks to it over its pipes: a command goes
 * out as one line, and one line of JSON comes back. WaitFor and Press are commands put through
 * Ask, and so is the constructor's first exchange, so a constructed object has already had one
 * answer. Ask returns only with the answer line, which keeps commands and answers in step.
 */
#include "screen_reader/AtspiClient.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <stdexcept>

#include "screen_reader/AccessibilityBus.h"
#include "widgets/TestApplication.h"

AtspiClient::AtspiClient(const std::vector<std::string>& environment) {
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const std::string& entry : environment) {
        // Only the first '=' splits the entry, so a value may hold more of them: "A=unix:path=/x"
        // sets A to "unix:path=/x". An entry replaces a system variable of the same name.
        const auto equals = entry.find('=');
        variables.insert(QString::fromStdString(entry.substr(0, equals)),
                         QString::fromStdString(entry.substr(equals + 1)));
    }
    process_.setProcessEnvironment(variables);
    // Standard output carries the answers alone; the script's error text goes to the test's own,
    // where it cannot be taken for JSON.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::vector<std::string> command = AtspiClientCommand();
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i) {
        arguments << QString::fromStdString(command[i]);
    }
    process_.start(QString::fromStdString(command[0]), arguments);
    if (!process_.waitForStarted(20000)) {
        throw std::runtime_error("the AT-SPI client did not start");
    }
    Ask(QStringLiteral("ready"));
}

AtspiClient::~AtspiClient() {
    // End of input is the script's cue to end. If it is still running after 5 s it is killed, and
    // the second wait collects it before process_ is destroyed.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QJsonValue AtspiClient::Ask(const QString& command) {
    // The client was started before the application, so its pipes are served by hand here,
    // while the event loop lets the window answer the client's calls meanwhile.
    process_.write((command + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(20000);
    const bool answered = WaitUntil(
        [this] {
            // Waits at most 1 ms on the pipe, so the window is not kept from answering. A client
            // that has ended stops the wait early instead of using up the 40 s.
            process_.waitForReadyRead(1);
            return process_.canReadLine() || process_.state() == QProcess::NotRunning;
        },
        40000);
    // The wait also ends when the client exits, so the line is checked for again; one written just
    // before the exit still counts.
    if (!answered || !process_.canReadLine()) {
        throw std::runtime_error("no answer from the AT-SPI client to " + command.toStdString());
    }
    QJsonParseError error{};
    const QJsonDocument answer = QJsonDocument::fromJson(process_.readLine(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw std::runtime_error("the AT-SPI client's answer is no JSON: " +
                                 error.errorString().toStdString());
    }
    return answer.isArray() ? QJsonValue(answer.array()) : QJsonValue(answer.object());
}

QJsonObject AtspiClient::WaitFor(const QString& type, const QString& text) {
    // Both arguments are filled in by one arg call, so a "%2" inside type stays as it is.
    const QJsonObject answer = Ask(QStringLiteral("wait %1 %2").arg(type, text)).toObject();
    return answer.value(QStringLiteral("ok")).toBool()
               ? answer.value(QStringLiteral("event")).toObject()
               : QJsonObject();
}

void AtspiClient::Press(const QString& button) {
    if (!Ask(QStringLiteral("press ") + button).toObject().value(QStringLiteral("ok")).toBool()) {
        throw std::runtime_error("no push button " + button.toStdString() + " on the bus");
    }
}
