#pragma once
#include <QString>

// The result of everything that can fail. A success carries nothing and costs one null
// pointer; a failure owns exactly one message text, which no other Status shares.
class [[nodiscard]] Status
{
public:
    Status() = default;
    Status(const char *message);
    Status(const QString &message);
    Status(const Status &other);
    Status &operator=(const Status &other);
    ~Status();

    bool isOk() const { return _message == nullptr; }
    // The failure's text, or "OK" for a success.
    QString message() const;

private:
    QString *_message = nullptr; // owned; null means success
};
