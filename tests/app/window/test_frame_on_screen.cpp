// The program's main window under a real window manager (Xvfb with openbox): a placement
// stored on a larger screen, or one whose title bar would lie above the screen's top edge,
// opens with its whole frame, title bar included, on the screen's free area; so does a start
// without settings; a placement whose frame lies on the screen opens as stored.
#include <QDeadlineTimer>
#include <QMargins>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "tests/common/ProgramEnvironment.h"
#include "tests/common/TestDir.h"

namespace {

// A process the test started, ended through its own PID when the test is done with it.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    bool Start(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        process_.start(program, args);
        return process_.waitForStarted(10000);
    }
    // SIGTERM, then SIGKILL when it has not ended within a few seconds.
    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// The standard output of an X tool run against display; empty when it failed.
QString XTool(const QString& display, const QString& tool, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(tool, args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The numbers of a property's value ("NAME = 1, 2, 3"), in order.
QList<int> Numbers(const QString& text) {
    QList<int> numbers;
    const int start = text.indexOf(QLatin1Char('='));
    if (start < 0) return numbers;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("-?\\d+")).globalMatch(text.mid(start + 1));
    while (it.hasNext()) numbers << it.next().captured().toInt();
    return numbers;
}

struct Framed {
    QRect client;    // the window's own area, in screen coordinates
    QMargins frame;  // the frame the window manager drew around it
    QRect outer() const { return client.marginsAdded(frame); }
};

// The program's main window as the window manager manages it (its caption starts with the
// program's name), once it has a frame; none before.
std::optional<Framed> MainWindow(const QString& display) {
    const QString list = XTool(display, "xprop", {"-root", "-notype", "_NET_CLIENT_LIST"});
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("0x[0-9a-fA-F]+")).globalMatch(list);
    while (it.hasNext()) {
        const QString id = it.next().captured();
        const QString props =
            XTool(display, "xprop", {"-id", id, "-notype", "_NET_WM_NAME", "_NET_FRAME_EXTENTS"});
        if (!props.contains(QStringLiteral("\"Veltrocase - V. "))) continue;
        const QList<int> extents = Numbers(props.section(QStringLiteral("_NET_FRAME_EXTENTS"), 1));
        if (extents.size() != 4) return std::nullopt;
        const QString info = XTool(display, "xwininfo", {"-id", id});
        auto field = [&](const char* name) {
            const QRegularExpressionMatch m =
                QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"))
                    .match(info);
            return m.hasMatch() ? std::optional<int>(m.captured(1).toInt()) : std::nullopt;
        };
        const auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
        const auto w = field("Width"), h = field("Height");
        if (!x || !y || !w || !h) return std::nullopt;
        // _NET_FRAME_EXTENTS: left, right, top, bottom.
        return Framed{QRect(*x, *y, *w, *h),
                      QMargins(extents[0], extents[2], extents[1], extents[3])};
    }
    return std::nullopt;
}

// The window manager's free area of the screen (without panels).
std::optional<QRect> WorkArea(const QString& display) {
    const QList<int> n = Numbers(XTool(display, "xprop", {"-root", "-notype", "_NET_WORKAREA"}));
    if (n.size() < 4) return std::nullopt;
    return QRect(n[0], n[1], n[2], n[3]);
}

std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// An X server of the given size on a display number it picks itself, with openbox managing it.
class Desktop {
public:
    // Empty when it could not be started (the reason in why).
    QString Start(const QString& size, std::string& why) {
        if (!xvfb_.Start("Xvfb",
                         {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"},
                         QProcessEnvironment::systemEnvironment())) {
            why = "Xvfb did not start";
            return {};
        }
        // Xvfb names the display it took on its standard output once it accepts clients.
        QByteArray number;
        for (QDeadlineTimer deadline(20000); !number.contains('\n') && !deadline.hasExpired();) {
            xvfb_.process().waitForReadyRead(200);
            number += xvfb_.process().readAllStandardOutput();
            if (xvfb_.process().state() == QProcess::NotRunning) break;
        }
        if (!number.contains('\n')) {
            why = "Xvfb named no display";
            return {};
        }
        const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        if (!openbox_.Start("openbox", {"--sm-disable"}, env)) {
            why = "openbox did not start";
            return {};
        }
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(100)) {
            if (XTool(display, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"})
                    .contains(QStringLiteral("window id")))
                return display;
            if (openbox_.process().state() == QProcess::NotRunning) break;
        }
        why = "openbox did not take over the screen";
        return {};
    }

private:
    // Declared first, ended last: the window manager goes before its X server.
    Child xvfb_;
    Child openbox_;
};

}  // namespace

TEST(FrameOnScreen, MainWindowOpensWithItsWholeFrameOnTheScreen) {
    QStringList missing;
    for (const char* tool : {"Xvfb", "openbox", "xprop", "xwininfo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) missing << tool;
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs an X server and a window manager: "
                     << missing.join(", ").toStdString() << " not installed";

    struct Case {
        const char* name;
        const char* screen;
        const char* settings;          // nullptr: no settings file
        std::optional<QRect> asStored;  // where the window's own area must open, if as stored
    };
    const Case cases[] = {
        {"1800x1000 at 1500,900 on 1024x768", "1024x768",
         "Top=900\r\nLeft=1500\r\nWidth=1800\r\nHeight=1000\r\n", std::nullopt},
        {"2500x1400 on 1920x1080", "1920x1080", "Top=0\r\nLeft=0\r\nWidth=2500\r\nHeight=1400\r\n",
         std::nullopt},
        {"own area fills the screen, title bar above it", "1024x768",
         "Top=0\r\nLeft=0\r\nWidth=1024\r\nHeight=768\r\n", std::nullopt},
        {"no settings file", "1024x768", nullptr, std::nullopt},
        {"frame on the screen: as stored", "1024x768",
         "Top=100\r\nLeft=100\r\nWidth=600\r\nHeight=400\r\n", QRect(100, 100, 600, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir home;
        for (const char* sub : {"/Documents", "/Desktop", "/tmp", "/.cache", "/runtime"})
            mkdir((home.path() + sub).c_str(), 0700);
        if (c.settings) vctest::writeFile(home.file("Documents/Veltrocase.ini"), c.settings);

        Desktop desktop;
        std::string why;
        const QString display = desktop.Start(QString::fromLatin1(c.screen), why);
        ASSERT_FALSE(display.isEmpty()) << why;

        QProcessEnvironment env = vctest::ProgramEnvironment(home.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
        Child program;
        program.process().setWorkingDirectory(QString::fromStdString(home.path()));
        ASSERT_TRUE(program.Start(VC_BUILD_DIR "/Veltrocase", {}, env));

        // The window is framed and mapped, then fitted: wait for the frame to lie on the screen.
        std::optional<Framed> window;
        std::optional<QRect> area;
        auto placed = [&] {
            if (!window || !area || !area->contains(window->outer())) return false;
            return !c.asStored || window->client == *c.asStored;
        };
        for (QDeadlineTimer deadline(30000);
             !deadline.hasExpired() && program.process().state() == QProcess::Running;
             QThread::msleep(100)) {
            window = MainWindow(display);
            area = WorkArea(display);
            if (placed()) break;
        }
        ASSERT_TRUE(window) << "no framed main window";
        ASSERT_TRUE(area);
        EXPECT_TRUE(area->contains(window->outer()))
            << "frame " << Text(window->outer()) << " on the free area " << Text(*area);
        // The title bar is wholly there: the frame's top edge on the screen, above the window.
        EXPECT_GE(window->outer().top(), area->top());
        EXPECT_GT(window->frame.top(), 0);
        if (c.asStored) {
            EXPECT_EQ(window->client, *c.asStored) << Text(window->client);
        }
    }
}
