// The traffic window on the polling window: opened with T, it shows requests and their
// replies as they pass, pauses, filters, clears and saves.
#include "WindowFixture.h"

#include "app/traffic/TrafficWindow.h"

#include <QApplication>
#include <QListView>
#include <QTest>

namespace {

QStringList Rows(const spectr::TrafficWindow& w) {
    QStringList out;
    const auto* m = w.model();
    for (int i = 0; i < m->rowCount(); ++i)
        out << m->data(m->index(i), Qt::DisplayRole).toString();
    return out;
}

QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST_F(WindowTest, TrafficWindowShowsRequestsAndRepliesAsTheyPass) {
    startPolling();
    form->activateWindow();
    QApplication::setActiveWindow(form.get());
    QTest::keyClick(form.get(), Qt::Key_T);
    spectr::TrafficWindow* w = form->Traffic().window();
    ASSERT_NE(w, nullptr) << "key T opens the traffic window";
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Обмен с прибором"));

    // What passed before the window was opened is there: probe, identification.
    const int before = w->model()->rowCount();
    ASSERT_GE(before, 2);

    run(1000);  // one polling request and its reply
    const QStringList rows = Rows(*w);
    ASSERT_GE(rows.size(), before + 2);
    // Newest last: a request of device 36 and, after it, the reply with its time.
    const QString request = rows[rows.size() - 2], reply = rows.back();
    EXPECT_TRUE(request.contains(QStringLiteral("→  адр 36 ф 4  CRC верна"))) << request.toStdString();
    EXPECT_TRUE(reply.contains(QStringLiteral("←  адр 36 ф 4  CRC верна"))) << reply.toStdString();
    EXPECT_TRUE(reply.contains(QStringLiteral(" мс  ["))) << reply.toStdString();
    EXPECT_TRUE(w->totalsText().startsWith(QStringLiteral("запросов "))) << w->totalsText().toStdString();

    // Paused, the list stands still while the log goes on; on resume it catches up.
    w->setPaused(true);
    const int frozen = w->model()->rowCount();
    const auto requests = form->Traffic().log().totals().requests;
    run(2000);
    EXPECT_EQ(w->model()->rowCount(), frozen);
    EXPECT_GT(form->Traffic().log().totals().requests, requests);
    w->setPaused(false);
    EXPECT_GT(w->model()->rowCount(), frozen);

    // A filter that nothing passes, then back; saving writes the filtered log.
    w->setFilter(agentlink::TrafficFilter::Exception);
    EXPECT_EQ(w->model()->rowCount(), 0);
    w->setFilter(agentlink::TrafficFilter::All);
    EXPECT_EQ(Rows(*w).size(), w->model()->rowCount());
    const QString txt = dir.filePath(QStringLiteral("traffic.txt")), csv = dir.filePath(QStringLiteral("traffic.csv"));
    ASSERT_TRUE(w->saveTo(txt, false));
    ASSERT_TRUE(w->saveTo(csv, true));
    EXPECT_TRUE(ReadAll(txt).contains(reply.left(12) + QStringLiteral("  ←")));
    EXPECT_TRUE(ReadAll(csv).startsWith(QStringLiteral("номер,время,направление")));
    EXPECT_FALSE(w->saveTo(dir.filePath(QStringLiteral("no/such/dir/x.txt")), false));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("Не удалось сохранить обмен")));

    w->clear();
    EXPECT_EQ(w->model()->rowCount(), 0);
    EXPECT_EQ(form->Traffic().log().totals().requests, 0u);
    run(1000);
    EXPECT_GE(w->model()->rowCount(), 2);
}
