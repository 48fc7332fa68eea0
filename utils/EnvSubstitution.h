#pragma once
#include "utils/Status.h"
#include <QString>

namespace UtilsNS {

// Replaces the references $NAME, $(NAME) and ${NAME} in path by the variables' values.
// result always holds the substituted path; a reference without a value stays as written
// and makes the call fail with the list of such names, in order, repeats included.
Status substituteEnvVars(const QString &path, QString &result);

// The value of one environment variable, empty when it is not set or longer than 1023
// characters (bytes on POSIX, UTF-16 units on Windows).
QString getEnvValue(const QString &name);

} // namespace UtilsNS
