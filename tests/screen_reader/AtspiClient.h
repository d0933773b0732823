#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <vector>

// The AT-SPI client script (atspi_client.py) as a child of the test, asked one command at a
// time while this process's event loop runs, so that a window of this process answers the
// client's calls meanwhile.
//
// Threading contract: the GUI thread uses it.
class AtspiClient {
public:
    // Starts the client with the environment given ("NAME=value") added, and waits until its
    // listeners are in place. Throws std::runtime_error.
    explicit AtspiClient(const std::vector<std::string>& environment);
    ~AtspiClient();

    // The answer to one command; throws std::runtime_error when none comes.
    QJsonValue Ask(const QString& command);

    QJsonArray Objects() { return Ask(QStringLiteral("objects")).toArray(); }
    QJsonObject Table(int rows) { return Ask(QStringLiteral("table %1").arg(rows)).toObject(); }
    // The events since the last call.
    QJsonArray Events() { return Ask(QStringLiteral("events")).toArray(); }
    // The first event, recorded or to come, whose type starts with type and whose new text
    // holds text; an empty object after the client's 20 s.
    QJsonObject WaitFor(const QString& type, const QString& text = {});
    void Press(const QString& button);

private:
    QProcess process_;
};
