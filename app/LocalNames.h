// Whether a name the phone gave may become a file in a local folder. The
// name is outside input: it must never lead out of the folder it is written
// to, nor hide characters the user cannot see. Pure; any thread.
#pragma once

#include <QtCore/QString>

// Empty when Name is a plain file name; otherwise why it is not: it is empty,
// "." or "..", or holds a "/" or "\" separator, a NUL or another control
// character.
QString LocalNameProblem(const QString& Name);

// Name with " (N)" before its extension, for a second file of the same name:
// "Harbour.png" 2 gives "Harbour (2).png"; a name without an extension, or
// whose only dot leads it (".profile"), takes it at its end. N 1 is Name itself.
QString NumberedName(const QString& Name, int N);
