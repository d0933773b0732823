#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "platform/accessibility/AccessibilityStatus.h"
#include "platform/accessibility/ItemViewFocus.h"
#include "platform/vcl/Application.h"
#include "process/VirtualDisplay.h"
#include "screen_reader/AccessibilityBus.h"
#include "screen_reader/AtspiClient.h"
#include "support/FakeEcho.h"
#include "support/NetLab.h"
#include "support/ScratchFolder.h"
#include "support/TimeBound.h"
#include "widgets/ModalWatcher.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

const QString nameChanged = QStringLiteral("object:property-change:accessible-name");
const QString descriptionChanged = QStringLiteral("object:property-change:accessible-description");

// The desktop of the test program: an X display, the buses a screen reader talks over, and a
// client listening on them from before the application starts, as a screen reader running
// at login does. The window then starts on them with Qt's AT-SPI bridge.
class ScreenReaderDesktop : public ::testing::Environment {
public:
    static AtspiClient& Client() { return *client_; }
    static const VirtualDisplay& Display() { return *display_; }

    void SetUp() override {
        RequireAccessibilityBus();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) {
            return;
        }
        folder_.emplace("a11y");
        display_.emplace(folder_->Path());
        bus_.emplace(folder_->Path());
        bus_->Enter();
        setenv("DISPLAY", display_->Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        client_.emplace(bus_->Environment());
        EnsureApplication();
        ASSERT_TRUE(WaitUntil([] { return QAccessible::isActive(); }))
            << "Qt's AT-SPI bridge did not come up";
    }

    void TearDown() override {
        delete Application;
        client_.reset();
        bus_.reset();
        display_.reset();
        if (folder_ && ::testing::UnitTest::GetInstance()->Failed()) {
            std::cerr << "the buses' and the display's logs:\n" << folder_->Logs();
        }
        folder_.reset();
    }

private:
    std::optional<ScratchFolder> folder_;
    static inline std::optional<VirtualDisplay> display_;
    static inline std::optional<AccessibilityBus> bus_;
    static inline std::optional<AtspiClient> client_;
};

QStringList Texts(const QJsonArray& events, const QString& type) {
    QStringList texts;
    for (const QJsonValue& event : events) {
        if (event[QStringLiteral("type")].toString() == type) {
            texts << event[QStringLiteral("text")].toString();
        }
    }
    return texts;
}

class ScreenReader : public WindowTest {
protected:
    WindowFixture::Options WindowOptions() override { return {.echo = echo_}; }
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
        // The keyboard's focus, as a window manager gives it to a new window.
        Display().Focus(Form().winId());
        ASSERT_TRUE(WaitUntil([this] { return Form().isActiveWindow(); }));
        Events();
    }

    static AtspiClient& Client() { return ScreenReaderDesktop::Client(); }
    // The user's keys, through the display.
    static const VirtualDisplay& Display() { return ScreenReaderDesktop::Display(); }
    QTableView& List() { return *Form().ui.ListView1; }

    // The events the window sent until now, without those of this call: the bus keeps the
    // order of one sender's signals, so once a marker sent last has arrived, so has the rest.
    QJsonArray Events() {
        const QString marker = QStringLiteral("barrier %1").arg(++barriers_);
        barrier_.setAccessibleDescription(marker);
        EXPECT_FALSE(Client().WaitFor(descriptionChanged, marker).isEmpty());
        QJsonArray events;
        for (const QJsonValue& event : Client().Events()) {
            if (!event[QStringLiteral("text")].toString().startsWith(QStringLiteral("barrier"))) {
                events.append(event);
            }
        }
        return events;
    }

    // The rows whose Result cell was told as renamed, each time it was.
    static std::vector<int> RenamedRows(const QJsonArray& events) {
        std::vector<int> rows;
        for (const QJsonValue& event : events) {
            if (event[QStringLiteral("type")] == nameChanged &&
                event[QStringLiteral("role")] == QStringLiteral("table cell")) {
                EXPECT_EQ(event[QStringLiteral("cell")][1].toInt(), 0);
                rows.push_back(event[QStringLiteral("cell")][0].toInt());
            }
        }
        return rows;
    }

    // Where the window told the focus landed, in turn: the role and, for a cell, its row and
    // column, as "table cell 1,0".
    static std::vector<std::string> Landings(const QJsonArray& events) {
        std::vector<std::string> landings;
        for (const QJsonValue& event : events) {
            if (event[QStringLiteral("type")] == QStringLiteral("object:state-changed:focused") &&
                event[QStringLiteral("detail1")].toInt() == 1) {
                landings.push_back(Landing(event[QStringLiteral("role")].toString(),
                                           event[QStringLiteral("cell")].toArray()));
            }
        }
        return landings;
    }
    static std::string Landing(const QString& role, const QJsonArray& cell) {
        std::string landing = role.toStdString();
        if (!cell.isEmpty()) {
            landing +=
                ' ' + std::to_string(cell[0].toInt()) + ',' + std::to_string(cell[1].toInt());
        }
        return landing;
    }

    void AppendRows(int count) {
        for (int i = 1; i <= count; ++i) {
            Form().AppendRow("127.0.0." + std::to_string(i), MarkNotProbed);
        }
        Form().ListModel().Drain();
    }

    std::shared_ptr<FakeEcho> echo_ = std::make_shared<FakeEcho>();
    QWidget barrier_;
    int barriers_ = 0;
};

TEST_F(ScreenReader, EveryControlIsNamedAndTheListIsATable) {
    AppendRows(2);
    const QJsonArray objects = Client().Objects();
    const auto find = [&](const QString& role, const QString& name) {
        for (const QJsonValue& object : objects) {
            if (object[QStringLiteral("role")] == role && object[QStringLiteral("name")] == name) {
                return object.toObject();
            }
        }
        ADD_FAILURE() << "no " << role.toStdString() << " \"" << name.toStdString() << "\"";
        return QJsonObject();
    };
    find(QStringLiteral("table"), QStringLiteral("Address list"));
    find(QStringLiteral("image"), QStringLiteral("Zentrel picture"));
    EXPECT_FALSE(
        find(QStringLiteral("push button"), QStringLiteral("Open"))[QStringLiteral("description")]
            .toString()
            .isEmpty());
    for (const char* button : {"Ping", "Stop", "Close"}) {
        find(QStringLiteral("push button"), QString::fromLatin1(button));
    }
    EXPECT_EQ(Form().ui.OpenFileButton->toolTip(), "");
    // What flat review meets: nothing shown that would be read as an unlabelled control.
    for (const QJsonValue& object : objects) {
        const QString role = object[QStringLiteral("role")].toString();
        if (role == "push button" || role == "image" || role == "table" || role == "tree") {
            EXPECT_FALSE(object[QStringLiteral("name")].toString().isEmpty())
                << "an unnamed " << role.toStdString();
        }
        EXPECT_NE(role, "tree");
    }
    const QJsonObject table = Client().Table(2);
    EXPECT_EQ(table[QStringLiteral("rows")].toInt(), 2);
    EXPECT_EQ(table[QStringLiteral("columns")].toInt(), 2);
    EXPECT_EQ(table[QStringLiteral("cells")][1][0].toString(), "Not probed");
    EXPECT_EQ(table[QStringLiteral("cells")][1][1].toString(), "127.0.0.2");
}

// Each step: the keys, the widget that then has the focus, and where the screen reader lands,
// once: the current cell of the list, or the button.
TEST_F(ScreenReader, FocusLandsOnceOnTheCurrentCell) {
    AppendRows(3);
    Form().ui.CloseButton->setFocus();
    Events();
    const struct {
        const char* keys;
        QWidget* focused;
        QString role;
        QJsonArray cell;
    } steps[] = {
        {"Tab", &List(), QStringLiteral("table cell"), {0, 0}},
        {"Down", &List(), QStringLiteral("table cell"), {1, 0}},
        {"Tab", Form().ui.BitBtn1, QStringLiteral("push button"), {}},
        // Back to a list whose current cell is set already.
        {"shift+Tab", &List(), QStringLiteral("table cell"), {1, 0}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        Display().Keys({step.keys});
        // Down keeps the focus on the list, so wait for its current cell as well: the events'
        // barrier must not overtake the key.
        const auto arrived = [&] {
            if (QApplication::focusWidget() != step.focused) {
                return false;
            }
            const QModelIndex current = List().currentIndex();
            return step.cell.isEmpty() || (current.row() == step.cell[0].toInt() &&
                                           current.column() == step.cell[1].toInt());
        };
        ASSERT_TRUE(WaitUntil(arrived)) << QApplication::focusWidget()->objectName().toStdString();
        EXPECT_EQ(Landings(Events()), std::vector{Landing(step.role, step.cell)});
    }
}

// As a file is opened: the dialog gives the focus back to the empty list, then the rows come.
// The focus is told once, where it is with the rows there: on the first cell, now current.
TEST_F(ScreenReader, FocusHeldUntilTheRowsComeLandsOnTheFirstCell) {
    Form().ui.CloseButton->setFocus();
    Events();
    {
        const HeldFocus held(Form());
        List().setFocus();
        ASSERT_TRUE(List().hasFocus());
        AppendRows(3);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(List().currentIndex().row(), 0);
    EXPECT_EQ(List().currentIndex().column(), 0);
    EXPECT_EQ(Landings(Events()), std::vector<std::string>{"table cell 0,0"});
}

// What the window told assistive technology, in turn, as the bridge would send it on: of each
// event, what Pick makes of it, if anything.
template <class T>
class Told {
public:
    using Pick = std::optional<T> (*)(QAccessibleEvent&);
    explicit Told(Pick pick) : pick_(pick) {
        self_ = this;
        previous_ = QAccessible::installUpdateHandler(&Told::Note);
    }
    ~Told() {
        QAccessible::installUpdateHandler(previous_);
        self_ = nullptr;
    }
    Told(const Told&) = delete;
    Told& operator=(const Told&) = delete;
    const std::vector<T>& Values() const { return values_; }

private:
    static void Note(QAccessibleEvent* event) {
        if (std::optional<T> value = self_->pick_(*event)) {
            self_->values_.push_back(std::move(*value));
        }
        self_->previous_(event);
    }

    static inline Told* self_ = nullptr;
    const Pick pick_;
    QAccessible::UpdateHandler previous_ = nullptr;
    std::vector<T> values_;
};

// The value the runs' progress bar was told at.
std::optional<int> GaugePercent(QAccessibleEvent& event) {
    QAccessibleInterface* iface = event.accessibleInterface();
    if (event.type() != QAccessible::ValueChanged || iface == nullptr ||
        iface->role() != QAccessible::ProgressBar) {
        return std::nullopt;
    }
    return iface->valueInterface()->currentValue().toInt();
}

// A sentence told to be spoken, as an announcement where Qt has them (6.8 and later), else as a
// notification that shows; one whose source is not a notification is marked so.
std::optional<std::string> Sentence(QAccessibleEvent& event) {
    QAccessibleInterface* source = event.accessibleInterface();
    const bool fromNotice = source != nullptr && source->role() == QAccessible::Notification;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (event.type() != QAccessible::Announcement) {
        return std::nullopt;
    }
    const QString text = static_cast<const QAccessibleAnnouncementEvent&>(event).message();
#else
    if (event.type() != QAccessible::ObjectShow || !fromNotice) {
        return std::nullopt;
    }
    const QString text = source->text(QAccessible::Name);
#endif
    return (fromNotice ? "" : "not from a notification: ") + text.toStdString();
}

// A run over five rows, one echo request at a time: each mark is told on its cell as it
// comes, the description follows the run and tells its end, and Open, Reset and Clear IP List
// are told by the description alone.
TEST_F(ScreenReader, RunIsHeardRowByRowAndItsEndInTheDescription) {
    for (const std::uint8_t replying : {1, 2, 4}) {
        echo_->Answer(Ip(127, 0, 0, replying));
    }
    const ScratchFolder folder("a11y-list");
    const std::string path = folder.Write(
        "list.txt", "127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n127.0.0.4\r\n127.0.0.5\r\n");
    Watcher().ChooseFile(QString::fromStdString(path));
    Form().OpenFileButtonClick(nullptr);
    EXPECT_FALSE(Client().WaitFor(descriptionChanged, QStringLiteral("5 rows")).isEmpty());
    EXPECT_TRUE(RenamedRows(Events()).empty()) << "an Open is told by the description alone";

    echo_->Hold();
    const Told<std::string> sentences(&Sentence);
    Client().Press(QStringLiteral("Ping"));
    const char* const heard[] = {"Replied", "Replied", "No reply", "Replied", "No reply"};
    for (int row = 0; row < 5; ++row) {
        echo_->Release();
        const QJsonObject event = Client().WaitFor(nameChanged, QString::fromLatin1(heard[row]));
        ASSERT_FALSE(event.isEmpty()) << "row " << row << " was not told";
        EXPECT_EQ(event[QStringLiteral("cell")].toArray(), QJsonArray({row, 0}));
        EXPECT_EQ(event[QStringLiteral("text")].toString(), heard[row]);
        if (row == 2) {
            // While the run waits on its fourth row.
            EXPECT_FALSE(Client()
                             .WaitFor(descriptionChanged,
                                      QStringLiteral("Row 3 of 5: 2 replied, 1 no reply"))
                             .isEmpty());
        }
        const QJsonArray events = Events();
        EXPECT_EQ(RenamedRows(events), std::vector<int>({row}));
    }
    EXPECT_FALSE(Client()
                     .WaitFor(descriptionChanged, QStringLiteral("5 rows: 3 replied, 2 no reply"))
                     .isEmpty());
    EXPECT_EQ(Client().Table(0)[QStringLiteral("description")].toString(),
              "5 rows: 3 replied, 2 no reply");
    // The start and the end as sentences, from a notification: a screen reader drops an event
    // of the program's that comes close after another of its kind, unless from one.
    EXPECT_TRUE(WaitUntil([&] {
        return !sentences.Values().empty() &&
               sentences.Values().back() == "Ping finished: 3 replied, 2 no reply";
    }));
    EXPECT_EQ(sentences.Values().front(), "Ping started: 5 rows, Ping progress in percent");

    // Reset and Clear are told at once, though the description changed within the second.
    Events();
    Form().Reset1Click(nullptr);
    EXPECT_EQ(List().accessibleDescription(), "5 rows");
    Form().ClearIPList1Click(nullptr);
    EXPECT_EQ(List().accessibleDescription(), "0 rows");
    EXPECT_FALSE(Client().WaitFor(descriptionChanged, QStringLiteral("0 rows")).isEmpty());
}

// Each press through assistive technology is one click, however close together.
TEST_F(ScreenReader, EveryPressOfAButtonIsAClick) {
    AppendRows(1);
    const QSignalSpy runs(Form().ui.Ping, &QAction::triggered);
    for (int press = 0; press < 3; ++press) {
        Client().Press(QStringLiteral("Ping"));
    }
    EXPECT_TRUE(WaitUntil([&] { return runs.count() == 3; })) << runs.count() << " runs";
}

// Sets one of the desktop's accessibility switches, as a screen reader or the settings do.
QDBusMessage SetSwitch(const QString& name, bool on) {
    QDBusMessage set = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << name << QVariant::fromValue(QDBusVariant(on));
    return QDBusConnection::sessionBus().call(set);
}

// Nothing is gathered while the desktop's switches say no assistive technology listens, though
// Qt's bridge is on the bus; the list's state is told as soon as either switch turns on.
TEST_F(ScreenReader, ListIsToldOnlyWhileTheDesktopSaysSomeoneListens) {
    // Hears the switches on the window's own connection. Once it has seen a change, and a call
    // made after it has come back, the window's share of the same signal is queued too.
    AccessibilityStatus seen(nullptr);
    const auto windowHeardIt = [&](bool listening) {
        ASSERT_TRUE(WaitUntil([&] { return seen.Listening() == listening; }));
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        get << QStringLiteral("org.a11y.Status");
        QDBusConnection::sessionBus().call(get);
        QCoreApplication::processEvents();
    };
    windowHeardIt(true);
    int rows = 0;
    for (const char* const turnedOn : {"IsEnabled", "ScreenReaderEnabled"}) {
        SCOPED_TRACE(turnedOn);
        for (const char* const name : {"IsEnabled", "ScreenReaderEnabled"}) {
            const QDBusMessage reply = SetSwitch(QString::fromLatin1(name), false);
            ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage)
                << reply.errorMessage().toStdString();
        }
        windowHeardIt(false);
        AppendRows(2);
        rows += 2;
        const QString told = QStringLiteral("%1 rows").arg(rows);
        EXPECT_FALSE(Texts(Events(), descriptionChanged).contains(told))
            << "the list was told with every switch off";
        SetSwitch(QString::fromLatin1(turnedOn), true);
        // The list's state is rewritten on the window's clock, which the client's wait stops.
        EXPECT_TRUE(WaitUntil([&] { return List().accessibleDescription() == told; }));
        EXPECT_FALSE(Client().WaitFor(descriptionChanged, told).isEmpty())
            << "turning the switch on did not tell the list";
    }
    SetSwitch(QStringLiteral("ScreenReaderEnabled"), true);
    SetSwitch(QStringLiteral("IsEnabled"), false);
}

TEST_F(ScreenReader, TypedCaptionIsHeardWithTheMark) {
    echo_->Answer(Ip(127, 0, 0, 1));
    AppendRows(2);
    List().setFocus();
    List().setCurrentIndex(List().model()->index(0, 0));
    Display().Keys({"F2"});
    ASSERT_TRUE(WaitUntil([] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }));
    Display().Type("gateway");
    Display().Keys({"Return"});
    EXPECT_FALSE(Client().WaitFor(nameChanged, QStringLiteral("Not probed, gateway")).isEmpty());
    Form().PingExecute(nullptr);
    EXPECT_FALSE(Client().WaitFor(nameChanged, QStringLiteral("Replied, gateway")).isEmpty());
    EXPECT_EQ(Client().Table(1)[QStringLiteral("cells")][0][0].toString(), "Replied, gateway");
}

// The task bar entry's progress as a dock receives it on the session bus.
class TaskBarObserver : public QObject {
    Q_OBJECT
public:
    struct Update {
        QString appUri;
        double progress;
        bool visible;
    };

    TaskBarObserver() {
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("task bar")));
        EXPECT_TRUE(bus_->connect({}, {}, QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                  QStringLiteral("Update"), this,
                                  SLOT(Updated(QString, QVariantMap))));
    }
    ~TaskBarObserver() override {
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("task bar"));
    }

    std::vector<Update> updates;

private slots:
    void Updated(const QString& appUri, const QVariantMap& properties) {
        updates.push_back({appUri, properties.value(QStringLiteral("progress")).toDouble(),
                           properties.value(QStringLiteral("progress-visible")).toBool()});
    }

private:
    std::unique_ptr<QDBusConnection> bus_;
};

TEST_F(ScreenReader, TaskBarShowsTheRunsProgressAndClearsIt) {
    TaskBarObserver taskBar;
    AppendRows(4);
    echo_->Hold();
    QElapsedTimer clock;
    clock.start();
    Form().ui.BitBtn1->click();
    echo_->Release(2);
    ASSERT_TRUE(WaitUntil([&] {
        return !taskBar.updates.empty() && taskBar.updates.back().progress == 0.5;
    })) << "no progress of one half";
    echo_->ReleaseAll();
    ASSERT_TRUE(WaitUntil([&] { return !taskBar.updates.back().visible; }))
        << "the progress was not cleared";
    const qint64 elapsed = clock.elapsed();
    double last = 0;
    for (const auto& update : taskBar.updates) {
        EXPECT_EQ(update.appUri, "application://org.zentrel.Zentrel.desktop");
        if (update.visible) {
            EXPECT_GE(update.progress, last);
            EXPECT_LE(update.progress, 1.0);
            last = update.progress;
        }
    }
    EXPECT_EQ(taskBar.updates.back().progress, 0.0);
    // At most four a second, and the one that clears.
    EXPECT_LE(static_cast<qint64>(taskBar.updates.size()), elapsed / 250 + 2);
}

// Ten thousand loopback rows answered as fast as the kernel answers: the events stay in
// proportion to the rows on screen, not to the rows probed.
class LongRun : public ScreenReader {
protected:
    void SetUp() override {
        RequireNetLabs();
        if (IsSkipped() || HasFailure()) {
            return;
        }
        lab_.emplace();
        ScreenReader::SetUp();
    }
    void TearDown() override {
        if (lab_) {
            ScreenReader::TearDown();
        }
        lab_.reset();
    }
    // count loopback rows, probed by the real echo service in the lab's namespace.
    void ListLoopbackRows(int count) {
        for (int i = 0; i < count; ++i) {
            Form().AppendRow("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                             MarkNotProbed);
        }
        Form().ListModel().Drain();
        Form().SetEchoService(std::make_shared<IcmpEchoService>());
    }

    std::optional<NetLab> lab_;
};

TEST_F(LongRun, SendsEventsForTheRowsOnScreenOnly) {
    constexpr int rows = 10000;
    ListLoopbackRows(rows);
    List().setFocus();
    List().setCurrentIndex(List().model()->index(0, 0));
    const int shown = List().rowAt(List().viewport()->height() - 1) + 1;
    ASSERT_GT(shown, 5);
    Events();

    QElapsedTimer clock;
    clock.start();
    Form().PingExecute(nullptr);
    ASSERT_FALSE(Client()
                     .WaitFor(descriptionChanged, QStringLiteral("10000 rows: 10000 replied"))
                     .isEmpty());
    const double seconds = clock.elapsed() / 1000.0;
    const QJsonArray events = Events();
    std::vector<int> renamed = RenamedRows(events);
    std::sort(renamed.begin(), renamed.end());
    std::vector<int> onScreen(shown);
    std::iota(onScreen.begin(), onScreen.end(), 0);
    // Each row on screen told once, the focused one among them; none off screen.
    EXPECT_EQ(renamed, onScreen);
    // One description a second, and the one at the end.
    EXPECT_LE(Texts(events, descriptionChanged).size(), seconds + 2);
    RecordProperty("seconds", QString::number(seconds).toStdString());
    RecordProperty("events", static_cast<int>(events.size()));
    // Besides, the run's start, its end and the focused row's new mark as sentences.
    EXPECT_LE(events.size(), shown + seconds + 2 + 3) << "in " << seconds << " s";
}

TEST_F(LongRun, ProgressIsToldAtEachNewPercentAndReachesFullAtTheEnd) {
    constexpr int rows = 10000;
    ListLoopbackRows(rows);
    const Told<int> gauge(&GaugePercent);
    // The command, as the button and its key give it.
    Form().ui.Ping->trigger();
    ASSERT_FALSE(Client()
                     .WaitFor(descriptionChanged, QStringLiteral("10000 rows: 10000 replied"))
                     .isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return !gauge.Values().empty() && gauge.Values().back() == 100; }))
        << "the progress did not reach 100 at the run's end";
    // Told as the run goes, not held back and told at its end: a run of 10000 rows spans
    // many frames, each of which may tell a new percent.
    const auto between = std::count_if(gauge.Values().begin(), gauge.Values().end(),
                                       [](int percent) { return percent > 0 && percent < 100; });
    EXPECT_GE(between, 3) << "the progress was not told on its way to 100";
    EXPECT_LE(gauge.Values().size(), 101u) << "more than one event for a percent";
    EXPECT_TRUE(std::is_sorted(gauge.Values().begin(), gauge.Values().end()));
    EXPECT_EQ(std::adjacent_find(gauge.Values().begin(), gauge.Values().end()),
              gauge.Values().end())
        << "a percent told twice";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    WatchTimeBounds(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ScreenReaderDesktop);
    return RUN_ALL_TESTS();
}

#include "AccessibilityTest.moc"
