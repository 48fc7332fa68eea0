#include "utils/OutputSet.h"
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The outputs are opened in text mode, which makes the platform's line ends.
#ifdef Q_OS_WIN
const QByteArray lineEnd = QByteArrayLiteral("\r\n");
#else
const QByteArray lineEnd = QByteArrayLiteral("\n");
#endif

// The system's file calls, each noted by name; the call numbered failAt (counted from 1)
// fails instead, with a reason of its own.
class FailingFiles : public UtilsNS::FileApi
{
public:
    int failAt = 0;
    QString failCall; // fails the first call of that name too
    QStringList calls;

    UtilsNS::ResolvedPath resolve(const std::filesystem::path &path) override
    {
        return _real.resolve(path); // not a change: never failed
    }
    UtilsNS::FolderHandle openFolder(const std::filesystem::path &folder, QString &error) override
    {
        if (fails("openFolder", error))
            return -1;
        return _real.openFolder(folder, error);
    }
    void closeFolder(UtilsNS::FolderHandle folder) override { _real.closeFolder(folder); }
    bool folderIdentity(UtilsNS::FolderHandle folder, UtilsNS::FileIdentity &identity) override
    {
        return _real.folderIdentity(folder, identity);
    }
    QString checkName(UtilsNS::FolderHandle folder, const UtilsNS::NativeString &name) override
    {
        QString error;
        return fails("checkName", error) ? error : _real.checkName(folder, spelled(name));
    }
    bool canReplace(UtilsNS::FolderHandle folder, const UtilsNS::NativeString &name) override
    {
        return _real.canReplace(folder, spelled(name));
    }
    int createTemporary(UtilsNS::FolderHandle folder, const UtilsNS::NativeString &hint,
        UtilsNS::NativeString &named, QString &error) override
    {
        if (fails("createTemporary " + UtilsNS::fromFilePath(hint), error))
            return -1;
        return _real.createTemporary(folder, spelled(hint), named, error);
    }
    QString nameTemporary(
        int descriptor, UtilsNS::FolderHandle folder, const UtilsNS::NativeString &name) override
    {
        QString error;
        return fails("nameTemporary " + UtilsNS::fromFilePath(name), error)
            ? error
            : _real.nameTemporary(descriptor, folder, spelled(name));
    }
    int openInFolder(
        UtilsNS::FolderHandle folder, const UtilsNS::NativeString &name, QString &error) override
    {
        if (fails("openInFolder", error))
            return -1;
        return _real.openInFolder(folder, spelled(name), error);
    }
    int openForWriting(const std::filesystem::path &path, QString &error) override
    {
        if (fails("openForWriting", error))
            return -1;
        return _real.openForWriting(path, error);
    }
    int duplicate(int descriptor, QString &error) override
    {
        return _real.duplicate(descriptor, error);
    }
    void close(int descriptor) override { _real.close(descriptor); }
    bool identityOf(int descriptor, UtilsNS::FileIdentity &identity) override
    {
        return _real.identityOf(descriptor, identity);
    }
    bool identityOfName(UtilsNS::FolderHandle folder, const UtilsNS::NativeString &name,
        UtilsNS::FileIdentity &identity, bool &isFolder) override
    {
        return _real.identityOfName(folder, spelled(name), identity, isFolder);
    }
    void copyPermissions(
        UtilsNS::FolderHandle folder, const UtilsNS::NativeString &name, int descriptor) override
    {
        _real.copyPermissions(folder, spelled(name), descriptor);
    }
    QString readAll(int descriptor, QByteArray &bytes) override
    {
        QString error;
        return fails("readAll", error) ? error : _real.readAll(descriptor, bytes);
    }
    QString writeAll(int descriptor, const char *data, std::size_t size, std::int64_t offset,
        std::size_t &written) override
    {
        QString error;
        written = 0;
        return fails("writeAll", error) ? error
                                        : _real.writeAll(descriptor, data, size, offset, written);
    }
    QString truncate(int descriptor, std::uint64_t size) override
    {
        return _real.truncate(descriptor, size);
    }
    QString syncData(int descriptor) override
    {
        QString error;
        return fails("syncData " + nameOf(descriptor), error) ? error : _real.syncData(descriptor);
    }
    QString link(UtilsNS::FolderHandle folder, const UtilsNS::NativeString &existing,
        const UtilsNS::NativeString &name) override
    {
        QString error;
        return fails("link " + UtilsNS::fromFilePath(existing), error)
            ? error
            : _real.link(folder, spelled(existing), spelled(name));
    }
    QString rename(UtilsNS::FolderHandle folder, const UtilsNS::NativeString &from,
        const UtilsNS::NativeString &to) override
    {
        QString error;
        return fails("rename to " + UtilsNS::fromFilePath(to), error)
            ? error
            : _real.rename(folder, spelled(from), spelled(to));
    }
    QString remove(UtilsNS::FolderHandle folder, const UtilsNS::NativeString &name) override
    {
        QString error;
        return fails("remove", error) ? error : _real.remove(folder, spelled(name));
    }
    bool exists(UtilsNS::FolderHandle folder, const UtilsNS::NativeString &name) override
    {
        return _real.exists(folder, spelled(name));
    }
    QString syncFolder(UtilsNS::FolderHandle folder) override
    {
        QString error;
        return fails("syncFolder", error) ? error : _real.syncFolder(folder);
    }
    bool lockFolder(UtilsNS::FolderHandle folder) override
    {
        QString error;
        return fails("lockFolder", error) ? false : _real.lockFolder(folder);
    }
    void unlockFolder(UtilsNS::FolderHandle folder) override
    {
        calls.append(QStringLiteral("unlockFolder"));
        _real.unlockFolder(folder);
    }
    void holdTermination() override { _real.holdTermination(); }
    void releaseTermination() override { _real.releaseTermination(); }

protected:
    // The name the file system finds for name: the same one here.
    virtual UtilsNS::NativeString spelled(const UtilsNS::NativeString &name) const { return name; }

private:
    bool fails(const QString &call, QString &error)
    {
        calls.append(call);
        if (calls.size() != failAt && (failCall.isEmpty() || call != failCall))
            return false;
        failCall.clear();
        error = QStringLiteral("injected failure");
        return true;
    }
    // The file open at descriptor, by the name it will have: what the test's outputs are
    // called, found from the size written into each.
    QString nameOf(int descriptor)
    {
        struct stat info;
        if (::fstat(descriptor, &info) != 0)
            return QString();
        return info.st_size == 6           ? QStringLiteral("out.tsb")
            : info.st_size == 6 + lineEnd.size() ? QStringLiteral("out.csv")
                                                 : QStringLiteral("out.stats.csv");
    }
    UtilsNS::FileApi &_real = UtilsNS::systemFiles();
};

// The same calls on a file system that ignores letter case (FAT, an SMB share): every name
// is taken in small letters, and "out~1.tsb" is a short name of "out.tsb". Without
// identities, a name's identity cannot be told (as through some FUSE file systems, which
// number a file anew for each spelling of its name).
class CaseFoldingFiles : public FailingFiles
{
public:
    bool identities = true;

    bool identityOfName(UtilsNS::FolderHandle folder, const UtilsNS::NativeString &name,
        UtilsNS::FileIdentity &identity, bool &isFolder) override
    {
        return identities && FailingFiles::identityOfName(folder, name, identity, isFolder);
    }

protected:
    UtilsNS::NativeString spelled(const UtilsNS::NativeString &name) const override
    {
        UtilsNS::NativeString folded = name;
        for (auto &c : folded) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<std::remove_reference_t<decltype(c)>>(c - 'A' + 'a');
        }
        return folded == UtilsNS::filePath(QStringLiteral("out~1.tsb")).native()
            ? UtilsNS::filePath(QStringLiteral("out.tsb")).native()
            : folded;
    }
};

class OutputSetTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void replacesEveryFileTogether();
    void everyTemporaryFileIsSyncedBeforeAnyRename();
    void everyFailingCallKeepsEveryOldFile();
    void rollBackAfterCommitPutsEveryOldFileBack();
    void heldOutputGetsNothingWhenAReplacementFails();
    void givenUpOutputsLeaveNoFile();
    void outputsThatAreOneFileReplaceNothing_data();
    void outputsThatAreOneFileReplaceNothing();

private:
    QString path(const QString &name) const { return _dir->filePath(name); }
    void writeOld();
    QByteArray read(const QString &name) const;
    QStringList filesThere() const;
    // Opens the three outputs of a conversion in set and writes their new texts.
    void openAndWrite(UtilsNS::OutputSet &set, bool statisticsToFifo = false);
    std::unique_ptr<QTemporaryDir> _dir;
};

void OutputSetTest::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

void OutputSetTest::writeOld()
{
    for (const char *name : { "out.tsb", "out.csv" }) {
        QFile file(path(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old " + QByteArray(name) + "\n");
    }
}

QByteArray OutputSetTest::read(const QString &name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList OutputSetTest::filesThere() const
{
    return QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void OutputSetTest::openAndWrite(UtilsNS::OutputSet &set, bool statisticsToFifo)
{
    const char *names[] = { "out.tsb", "out.csv", statisticsToFifo ? "fifo" : "out.stats.csv" };
    const QByteArray texts[] = { "result", "values\n", "statistics\n" };
    for (int i = 0; i < 3; ++i) {
        const int output = set.add(path(QLatin1String(names[i])),
            QStringLiteral("Cannot write %1: ").arg(QLatin1String(names[i])));
        QCOMPARE(output, i);
        QCOMPARE(set.open(output), QString());
        QCOMPARE(set.device(output)->write(texts[i]), texts[i].size());
    }
}

void OutputSetTest::replacesEveryFileTogether()
{
    writeOld();
    UtilsNS::OutputSet set;
    openAndWrite(set);
    // Nothing is at the targets before the commit.
    QCOMPARE(read("out.tsb"), QByteArray("old out.tsb\n"));
    QCOMPARE(read("out.stats.csv"), QByteArray("<missing>"));
    QVERIFY(set.commit().isOk());
    set.finish();
    QCOMPARE(read("out.tsb"), QByteArray("result"));
    QCOMPARE(read("out.csv"), QByteArray("values") + lineEnd);
    QCOMPARE(read("out.stats.csv"), QByteArray("statistics") + lineEnd);
    QCOMPARE(filesThere(), QStringList({ "out.csv", "out.stats.csv", "out.tsb" }));
}

void OutputSetTest::everyTemporaryFileIsSyncedBeforeAnyRename()
{
    writeOld();
    FailingFiles files;
    {
        UtilsNS::OutputSet set(files);
        openAndWrite(set);
        QVERIFY(set.commit().isOk());
        set.finish();
    }
    const qsizetype firstRename = files.calls.indexOf(QRegularExpression("^rename.*"));
    QVERIFY(firstRename > 0);
    for (const char *synced :
        { "syncData out.tsb", "syncData out.csv", "syncData out.stats.csv" }) {
        const qsizetype sync = files.calls.indexOf(QLatin1String(synced));
        QVERIFY2(sync >= 0 && sync < firstRename, qPrintable(files.calls.join(", ")));
    }
    // The renames happen under the lock.
    QVERIFY(files.calls.indexOf("lockFolder") < firstRename);
    QVERIFY(files.calls.lastIndexOf(QRegularExpression("^rename.*"))
        < files.calls.indexOf("unlockFolder"));
}

void OutputSetTest::everyFailingCallKeepsEveryOldFile()
{
    // Each call that can fail, failed in turn: the set reports it with the output's own text
    // and the reason, and every file is as it was, with nothing beside it.
    int calls = 0;
    {
        writeOld();
        FailingFiles counting;
        UtilsNS::OutputSet set(counting);
        openAndWrite(set);
        QVERIFY(set.commit().isOk());
        set.finish();
        calls = int(counting.calls.size());
        QVERIFY(calls > 10);
    }
    for (int k = 1; k <= calls; ++k) {
        init();
        writeOld();
        FailingFiles files;
        files.failAt = k;
        bool opened = true;
        Status status;
        {
            UtilsNS::OutputSet set(files);
            const char *names[] = { "out.tsb", "out.csv", "out.stats.csv" };
            const QByteArray texts[] = { "result", "values\n", "statistics\n" };
            for (int i = 0; i < 3 && opened; ++i) {
                const int output =
                    set.add(path(QLatin1String(names[i])), QStringLiteral("Cannot write: "));
                opened = set.open(output).isEmpty();
                if (opened)
                    set.device(output)->write(texts[i]);
            }
            if (opened) {
                status = set.commit();
                if (status.isOk())
                    set.finish();
            }
        }
        const QString call = files.calls.value(k - 1);
        // Some calls fail without failing the outputs: an existing file whose folder takes no
        // new file is written in place, an old file without a second name moves aside,
        // making the renames durable and removing the old files come after them, and where no
        // lock can be had the commit goes on without.
        if (call == "createTemporary out.tsb" || call == "createTemporary out.csv"
            || call == "nameTemporary out.stats.csv" // then by a name of its own and a rename
            || call == "remove" || call == "syncFolder"
            || call.startsWith("link") || call.startsWith("lock") || call.startsWith("unlock")) {
            QVERIFY2(opened && status.isOk(), qPrintable(call + ": " + status.message()));
            QCOMPARE(read("out.tsb"), QByteArray("result"));
            QCOMPARE(read("out.csv"), QByteArray("values") + lineEnd);
            QCOMPARE(read("out.stats.csv"), QByteArray("statistics") + lineEnd);
            if (call != "remove") // an old file may stay under its hidden name
                QCOMPARE(filesThere(), QStringList({ "out.csv", "out.stats.csv", "out.tsb" }));
            continue;
        }
        QVERIFY2(!opened || !status.isOk(), qPrintable(QString::number(k) + " " + call));
        if (opened)
            QCOMPARE(status.message(), QStringLiteral("Cannot write: injected failure"));
        QCOMPARE(read("out.tsb"), QByteArray("old out.tsb\n"));
        QCOMPARE(read("out.csv"), QByteArray("old out.csv\n"));
        QCOMPARE(read("out.stats.csv"), QByteArray("<missing>"));
        QVERIFY2(filesThere() == QStringList({ "out.csv", "out.tsb" }),
            qPrintable(call + ": " + filesThere().join(", ")));
    }
}

void OutputSetTest::rollBackAfterCommitPutsEveryOldFileBack()
{
    writeOld();
    {
        UtilsNS::OutputSet set;
        openAndWrite(set);
        QVERIFY(set.commit().isOk());
        QCOMPARE(read("out.tsb"), QByteArray("result"));
        set.rollBack();
    }
    QCOMPARE(read("out.tsb"), QByteArray("old out.tsb\n"));
    QCOMPARE(read("out.csv"), QByteArray("old out.csv\n"));
    QCOMPARE(filesThere(), QStringList({ "out.csv", "out.tsb" }));
    // A set that goes away committed but not finished does the same.
    {
        UtilsNS::OutputSet set;
        openAndWrite(set);
        QVERIFY(set.commit().isOk());
    }
    QCOMPARE(read("out.tsb"), QByteArray("old out.tsb\n"));
    QCOMPARE(filesThere(), QStringList({ "out.csv", "out.tsb" }));
}

void OutputSetTest::heldOutputGetsNothingWhenAReplacementFails()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no FIFOs to hold an output");
#else
    writeOld();
    const QByteArray fifo = QFile::encodeName(path("fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    FailingFiles files;
    files.failCall = QStringLiteral("rename to out.csv"); // after the result's
    {
        UtilsNS::OutputSet set(files);
        openAndWrite(set, true);
        QVERIFY(set.isHeld(2));
        QVERIFY(!set.isHeld(0));
        QCOMPARE(set.commit().message(), QStringLiteral("Cannot write out.csv: injected failure"));
    }
    char buffer[64];
    QCOMPARE(::read(reader, buffer, sizeof buffer), ssize_t(0));
    ::close(reader);
    QCOMPARE(read("out.tsb"), QByteArray("old out.tsb\n"));
    QCOMPARE(read("out.csv"), QByteArray("old out.csv\n"));
    QCOMPARE(filesThere(), QStringList({ "fifo", "out.csv", "out.tsb" }));
#endif
}

void OutputSetTest::givenUpOutputsLeaveNoFile()
{
    writeOld();
    {
        UtilsNS::OutputSet set;
        openAndWrite(set);
    }
    QCOMPARE(read("out.tsb"), QByteArray("old out.tsb\n"));
    QCOMPARE(filesThere(), QStringList({ "out.csv", "out.tsb" }));
}

void OutputSetTest::outputsThatAreOneFileReplaceNothing_data()
{
    QTest::addColumn<bool>("old"); // the file is there before
    QTest::addColumn<QString>("second"); // the second output's name for out.tsb
    QTest::addColumn<bool>("identities");
    for (const bool old : { false, true }) {
        const char *file = old ? ", an old file" : ", a new file";
        QTest::addRow("letter case%s", file) << old << "OUT.TSB" << true;
#ifdef Q_OS_WIN
        // Windows' own file system ignores case as well: the second spelling finds the old
        // file at the start, and only its identity can tell the two spellings are one.
        if (!old)
#endif
            QTest::addRow("letter case, no identities%s", file) << old << "OUT.TSB" << false;
        QTest::addRow("a short name%s", file) << old << "OUT~1.TSB" << true;
    }
}

// Two outputs whose names differ by case alone are one file where the file system ignores
// case, although every check by name takes them for two: the commit fails, and the file is
// what it was (or not there), with no name of the run's left beside it.
void OutputSetTest::outputsThatAreOneFileReplaceNothing()
{
    QFETCH(bool, old);
    QFETCH(QString, second);
    QFETCH(bool, identities);
    if (old)
        writeOld();
    const QStringList before = filesThere();
    CaseFoldingFiles files;
    files.identities = identities;
    {
        UtilsNS::OutputSet set(files);
        const QString names[] = { QStringLiteral("out.tsb"), second };
        for (int i = 0; i < 2; ++i) {
            const int output = set.add(path(names[i]), QStringLiteral("Cannot write: "));
            QCOMPARE(set.open(output), QString());
            QCOMPARE(set.device(output)->write(i == 0 ? "result" : "table"), i == 0 ? 6 : 5);
        }
        const Status status = set.commit();
        QCOMPARE(status.message(),
            QStringLiteral("Cannot write: Another output of the run has its name"));
    }
    QCOMPARE(filesThere(), before);
    if (old)
        QCOMPARE(read("out.tsb"), QByteArray("old out.tsb\n"));
}

QTEST_GUILESS_MAIN(OutputSetTest)
#include "OutputSetTest.moc"
