/*
 * A status holds one heap string of its own, or null, which reads as "OK"; copies duplicate the
 * string.
 */
#include "utils/Status.h"

// Reads the bytes as Latin-1, so non-ASCII UTF-8 text needs the QString overload.
Status::Status(const char *message)
    : _message(new QString(QString::fromLatin1(message)))
{
}

Status::Status(const QString &message)
    : _message(new QString(message))
{
}

Status::Status(const Status &other)
    : _message(other._message ? new QString(*other._message) : nullptr)
{
}

Status &Status::operator=(const Status &other)
{
    if (this == &other)
        return *this;
    if (!other._message) {
        delete _message;
        // Cleared so the destructor does not delete the same string again.
        _message = nullptr;
    } else if (_message) {
        // Reuse the message object we already own instead of allocating another.
        *_message = *other._message;
    } else {
        _message = new QString(*other._message);
    }
    return *this;
}

Status::~Status()
{
    delete _message;
}

QString Status::message() const
{
    return _message ? *_message : QStringLiteral("OK");
}
