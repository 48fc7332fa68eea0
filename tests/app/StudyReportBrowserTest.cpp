/*
 * Runs yearfold-study with --report in a temporary folder, loads the resulting HTML in headless
 * Chromium and judges what was rendered. The layout test appends a measuring script to a copy of
 * the page. Chromium runs it and prints the final DOM, from which the test takes a JSON result and
 * compares it with the expected counts and empty fault lists. The screenshot test renders the
 * untouched report to a PNG instead. Both need the browser path that initTestCase finds before
 * them.
 */
#include "tests/app/ProgramRun.h"
#include "tests/app/ReportStudies.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

// The report as a person sees it: rendered by a real headless Chromium (Debian's, which
// tools/install-deps.sh installs), with a check of the test's own run in a copy of the page:
// every chart there, no text over another, nothing outside the page, a hover text on every
// point. The product's page has no script; the check is added to the copy only.
using namespace reportstudies;

// QtTest calls the private slots by name: initTestCase first, then layout once for each row of
// layout_data, then screenshot.
class StudyReportBrowserTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void layout_data();
    void layout();
    void screenshot();

private:
    // Path of the browser executable, set once in initTestCase and only read afterwards.
    QString _chromium;
};

namespace {

// The macro has to expand to a string literal, because it is joined to "/study" at compile time.
const QString studyData = QStringLiteral(YEARFOLD_TEST_DATA "/study");

// Measures the rendered page and writes what it found into a <pre id="layout-check">.
const char *const layoutCheck = R"(<script>
(function () {
  const result = { charts: 0, incomplete: [], overlaps: [], outside: [], texts: 0, points: 0,
                   untitled: 0 };
  const page = document.documentElement;
  const width = page.clientWidth;
  const name = (e) => e.tagName + (e.getAttribute('class') ? '.' + e.getAttribute('class') : '')
      + ' "' + (e.textContent || '').slice(0, 40) + '"';
  const sections = [...document.querySelectorAll('section.variable')];
  result.charts = sections.length;
  for (const s of sections) {
    if (!s.querySelector('figure.chart svg') || !s.querySelector('details.numbers:not([open]) table'))
      result.incomplete.push(s.id);
  }
  if (page.scrollWidth > width + 1)
    result.outside.push('the page is ' + page.scrollWidth + ' px wide, the window ' + width);
  for (const e of document.body.querySelectorAll('*')) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0)
      continue; // collapsed
    if (r.left < -0.5 || r.right > width + 0.5 || r.top + window.scrollY < -0.5)
      result.outside.push(name(e) + ' at ' + r.left + '..' + r.right);
  }
  for (const svg of document.querySelectorAll('svg')) {
    const box = svg.getBoundingClientRect();
    const texts = [...svg.querySelectorAll('text')].map((t) => ({ t, r: t.getBoundingClientRect() }));
    result.texts += texts.length;
    for (const a of texts) {
      if (a.r.left < box.left - 0.5 || a.r.right > box.right + 0.5 || a.r.top < box.top - 0.5
          || a.r.bottom > box.bottom + 0.5)
        result.outside.push(name(a.t) + ' outside its drawing');
    }
    texts.sort((a, b) => a.r.left - b.r.left);
    for (let i = 0; i < texts.length; ++i) {
      const a = texts[i].r;
      for (let j = i + 1; j < texts.length && texts[j].r.left < a.right - 0.5; ++j) {
        const b = texts[j].r;
        if (Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5
            && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5)
          result.overlaps.push(name(texts[i].t) + ' over ' + name(texts[j].t));
      }
    }
  }
  const points = [...document.querySelectorAll('circle.point')];
  result.points = points.length;
  result.untitled = points.filter((c) => !c.querySelector('title')
      || !c.querySelector('title').textContent).length;
  result.overlaps = result.overlaps.slice(0, 20);
  result.outside = result.outside.slice(0, 20);
  const pre = document.createElement('pre');
  pre.id = 'layout-check';
  pre.textContent = JSON.stringify(result);
  document.body.appendChild(pre);
})();
</script>)";

// A headless Chromium with nothing of its own: no network services, no profile of before.
QStringList chromiumArguments(const QString &profile)
{
    // The profile directory is the caller's, inside its temporary folder, so each run starts from
    // an empty profile that is deleted with the folder. Hidden scrollbars take no width from the
    // page, which the script measures against clientWidth.
    QStringList arguments { QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
        QStringLiteral("--hide-scrollbars"), QStringLiteral("--user-data-dir=") + profile };
    if (geteuid() == 0)
        arguments.append(QStringLiteral("--no-sandbox")); // its sandbox refuses root
    return arguments;
}

} // namespace

void StudyReportBrowserTest::initTestCase()
{
    _chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    // QSKIP in initTestCase skips all the tests of the class, so a machine without Chromium
    // reports a skip, not a failure.
    if (_chromium.isEmpty())
        QSKIP("Chromium is not installed: tools/install-deps.sh installs it (Debian's package "
              "chromium); the report's layout is not checked");
}

void StudyReportBrowserTest::layout_data()
{
    // With 0 scenarios, layout ignores runs and years and uses the files under studyData.
    QTest::addColumn<int>("scenarios"); // 0: the fixture study
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("years");
    QTest::addColumn<int>("charts");
    // The fixture gives 23 charts from 22 table rows, since its last row covers both slots of a
    // two-slot file. The generated studies share one table, so their chart count stays the same
    // whatever their size.
    QTest::newRow("the fixture study") << 0 << 0 << 0 << 23;
    QTest::newRow("60 scenarios") << 60 << 5 << 8 << aggregationCharts;
    QTest::newRow("one scenario") << 1 << 20 << 40 << aggregationCharts;
    QTest::newRow("a single trace") << 4 << 1 << 11 << aggregationCharts;
    QTest::newRow("a single year") << 4 << 10 << 1 << aggregationCharts;
}

void StudyReportBrowserTest::layout()
{
    QFETCH(int, scenarios);
    QFETCH(int, runs);
    QFETCH(int, years);
    QFETCH(int, charts);
    QTemporaryDir folder;
    QStringList arguments { QStringLiteral("-o"), QStringLiteral("study.csv"),
        QStringLiteral("--report"), QStringLiteral("study.html"), QStringLiteral("--nan"),
        QStringLiteral("keep") };
    // In "Wet=wet" the part before the equals sign is the name shown in the report, the part after
    // it the scenario to read.
    if (scenarios == 0) {
        arguments +=
            QStringList { QStringLiteral("-a"), studyData + QStringLiteral("/aggregation.csv"),
                QStringLiteral("-d"), studyData, QStringLiteral("dry"), QStringLiteral("Wet=wet") };
    } else {
        // A wrong number of names ends the test here, before the program is run on an incomplete
        // study.
        const QStringList names = makeStudy(folder.path(), scenarios, runs, years);
        QCOMPARE(names.size(), scenarios);
        arguments +=
            QStringList { QStringLiteral("-a"), QStringLiteral("aggregation.csv") } + names;
    }
    const ProgramResult study = runStudy(arguments, folder.path());
    QCOMPARE(study.exitCode, 0);
    QByteArray page = readFile(folder.filePath(QStringLiteral("study.html")));
    // This has to come before the insertion below, as the inserted check is itself a script.
    QVERIFY(!page.contains("<script"));
    // Placed just before the closing body tag, the script runs when all of the report's elements
    // are already parsed and can be measured.
    const qsizetype end = page.lastIndexOf("</body>");
    QVERIFY(end > 0);
    page.insert(end, layoutCheck);
    QVERIFY(writeFile(folder.filePath(QStringLiteral("check.html")), page));

    // --dump-dom prints the document after its scripts have run, so the added pre element is in
    // the output.
    const ProgramResult browser = runExecutable(_chromium,
        chromiumArguments(folder.filePath(QStringLiteral("profile")))
            + QStringList { QStringLiteral("--window-size=1280,1000"), QStringLiteral("--dump-dom"),
                QUrl::fromLocalFile(folder.filePath(QStringLiteral("check.html"))).toString() },
        folder.path());
    QCOMPARE(browser.exitCode, 0);
    // The script's own source is in the dump too, but it never spells out this tag, so the search
    // finds only the element it made.
    const qsizetype from = browser.out.indexOf("<pre id=\"layout-check\">");
    QVERIFY2(from >= 0, browser.err.right(2000).constData());
    const qsizetype to = browser.out.indexOf("</pre>", from);
    // 23 is the length of the opening tag searched for above. The ampersand is decoded last:
    // "&amp;lt;" stands for the text "&lt;", and decoding it first would turn that into "<".
    const QByteArray json = browser.out.mid(from + 23, to - from - 23)
                                .replace("&quot;", "\"")
                                .replace("&lt;", "<")
                                .replace("&gt;", ">")
                                .replace("&amp;", "&");
    // Text that does not parse gives an empty object, which the next line reports together with
    // the raw text.
    const QJsonObject result = QJsonDocument::fromJson(json).object();
    QVERIFY2(!result.isEmpty(), json.constData());
    // Joins the entries into one string, so that a failed comparison with the empty string prints
    // the faults found.
    const auto listed = [&](const char *key) {
        QStringList items;
        for (const QJsonValue &item : result.value(QLatin1String(key)).toArray())
            items.append(item.toString());
        return items.join(QLatin1Char('\n'));
    };
    QCOMPARE(result.value(QStringLiteral("charts")).toInt(), charts);
    QCOMPARE(listed("incomplete"), QString());
    // Boxes must share more than half a pixel both ways to count: texts spanning 10 to 50 and 49.8
    // to 90 share 0.2 px and pass.
    QCOMPARE(listed("overlaps"), QString());
    // The same half pixel is allowed at the edges: in a page 1280 px wide, an element ending at
    // 1280.4 passes and one ending at 1280.6 is listed.
    QCOMPARE(listed("outside"), QString());
    // Without texts the overlap list would be empty for no good reason; 23 charts need more than
    // 230. The check on points does the same for the hover texts.
    QVERIFY(result.value(QStringLiteral("texts")).toInt() > 10 * charts);
    QVERIFY(result.value(QStringLiteral("points")).toInt() > 0);
    QCOMPARE(result.value(QStringLiteral("untitled")).toInt(), 0);
}

// The fixture's report as a picture; YEARFOLD_REPORT_SCREENSHOT names a file to keep it in.
void StudyReportBrowserTest::screenshot()
{
    QTemporaryDir folder;
    const ProgramResult study = runStudy(
        { QStringLiteral("-a"), studyData + QStringLiteral("/aggregation.csv"),
            QStringLiteral("-d"), studyData, QStringLiteral("-o"), QStringLiteral("study.csv"),
            QStringLiteral("--report"), QStringLiteral("study.html"), QStringLiteral("--nan"),
            QStringLiteral("keep"), QStringLiteral("dry"), QStringLiteral("Wet=wet") },
        folder.path());
    QCOMPARE(study.exitCode, 0);
    const QString picture = folder.filePath(QStringLiteral("study.png"));
    const ProgramResult browser = runExecutable(_chromium,
        chromiumArguments(folder.filePath(QStringLiteral("profile")))
            + QStringList { QStringLiteral("--window-size=1280,2000"),
                QStringLiteral("--screenshot=") + picture,
                QUrl::fromLocalFile(folder.filePath(QStringLiteral("study.html"))).toString() },
        folder.path());
    QCOMPARE(browser.exitCode, 0);
    const QByteArray png = readFile(picture);
    // The eight bytes every PNG file starts with; none is zero, so a plain C string can hold them.
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QVERIFY(png.size() > 20000); // charts, not an empty page
    // The copy is made here because the temporary folder and its picture are deleted when the test
    // returns.
    const QString keep = qEnvironmentVariable("YEARFOLD_REPORT_SCREENSHOT");
    if (!keep.isEmpty())
        QVERIFY(writeFile(keep, png));
}

// No GUI application is needed, as the drawing happens in Chromium's own process. The moc file is
// included because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(StudyReportBrowserTest)
#include "StudyReportBrowserTest.moc"
