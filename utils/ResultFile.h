#pragma once
#include "utils/Status.h"
#include <QString>
#include <memory>
class QFileDevice;
class QIODevice;

namespace UtilsNS {

// Where a conversion writes its result. A new or regular file is written to a temporary file
// beside it, which takes its place (and its permissions) only when commit finds every byte
// written and on the disk: a failed run, a full disk or a file-size limit leaves the old file
// as it was and no temporary file behind. An existing regular file in a folder that refuses
// new files is written in place. Anything else (a device, a FIFO, a terminal) is opened
// write-only and truncated and written directly, never replaced by a file.
class ResultFile
{
public:
    explicit ResultFile(const QString &path);
    ~ResultFile(); // gives up a result that was not committed
    ResultFile(const ResultFile &) = delete;
    ResultFile &operator=(const ResultFile &) = delete;

    // Opens for writing in text mode, after making sure the name can be created at all.
    // Returns the file layer's reason on failure, an empty text on success.
    QString open();
    // The open device the result is written to; null before open.
    QIODevice *device() const;
    // True when that device is a temporary file that takes the result's place only at
    // commit, so whatever it holds before then is nobody's to read.
    bool isTemporary() const { return _temporary; }
    // Makes sure everything written is on the disk, so that several files can be put in place
    // together; failure as for commit.
    Status prepare();
    // Puts the result in its place (preparing it first if that was not done); failure
    // begins "Cannot write TSB file: " (or the failure text set), then the reason, and the
    // old file stays.
    Status commit();
    void setFailureText(const QString &failure) { _failure = failure; }

private:
    QString _path;
    std::unique_ptr<QFileDevice> _file;
    bool _replacing = false; // _file is a QSaveFile
    bool _temporary = false; // and writes to a temporary file, not directly to the result
    bool _prepared = false;
    QString _failure = QStringLiteral("Cannot write TSB file: ");
};

} // namespace UtilsNS
