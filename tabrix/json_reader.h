// The direct JSON reader behind parseJson: text straight into QVariantMap, QVariantList,
// QString, qlonglong, bool and null, without building Qt's JSON values first.
//
// It reads only a common subset of JSON, the one the server's clients and its own writer
// produce, and for that subset gives exactly what QJsonDocument::fromJson(text).toVariant()
// gives. It declines everything else (numbers with fractions, exponents or more than 18
// digits; \u escapes of surrogates and unknown escapes; raw control characters; malformed
// UTF-8; a byte order mark; deep nesting; any syntax error), and parseJson then hands the
// whole text to Qt, so that Qt alone decides odd texts and every failure.
// A plain function; any thread may call it.
#pragma once

#include <QByteArray>
#include <QVariant>

// True with the value in *out when the text lies in the subset; false, with *out left
// unspecified, when Qt must read it.
bool readJsonDirect(const QByteArray& text, QVariant* out);
