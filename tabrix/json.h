// The server's one bridge between JSON text and Qt's variant types, and the byte rule for
// request values taken "as bytes". Plain functions; any thread may call them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Parses JSON text (an object or an array at the top) into *out: objects become
// QVariantMap, arrays QVariantList, whole numbers that fit 64 bits qlonglong, other numbers
// double. False, with *out invalid, when the text is not JSON.
// Read directly for the texts the server meets (json_reader.h); the same result as
// parseJsonThroughQt for every text.
bool parseJson(const QByteArray& text, QVariant* out);

// parseJson through QJsonDocument: the reader's reference, and its road for texts it does
// not read itself.
bool parseJsonThroughQt(const QByteArray& text, QVariant* out);

// Compact JSON text of a value: maps are written with their keys in ascending order, byte
// arrays as the Latin-1 text they hold, an invalid variant as null.
// Written directly, without building Qt's JSON values; the same bytes as toJsonThroughQt.
QByteArray toJson(const QVariant& value);
// toJson appended to *out.
void appendJson(const QVariant& value, QByteArray* out);

// toJson through QJsonDocument: the writer's reference, and its road for value kinds it
// does not write itself.
QByteArray toJsonThroughQt(const QVariant& value);

// The bytes of a request value, as the stored files use them: text as 8-bit Latin-1 (a
// character above U+00FF becomes "?"), a byte array as it is, anything else as its text.
QByteArray latin1Bytes(const QVariant& value);

// True when the value is text whose every character is at most U+00FF, so that
// latin1Bytes gives it back unchanged.
bool isLatin1Text(const QVariant& value);

// Bytes put back into a response map: each byte one character.
inline QString latin1Text(const QByteArray& bytes) { return QString::fromLatin1(bytes); }
