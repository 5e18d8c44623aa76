// Attribute projection: the "AttributesToGet" of GetItem, Query and Scan.
#include <QStringList>

#include "tabrix/bdbrequest.h"
#include "tabrix/resultcodes.h"

namespace {

// Removes every attribute of item that is not kept and not named in attributes.
void keepNamed(const QVariantList& attributes, const QStringList& kept, QVariantMap* item) {
  QStringList dropped;
  for (auto it = item->constBegin(); it != item->constEnd(); ++it) {
    if (!kept.contains(it.key()) && !attributes.contains(QVariant(it.key()))) dropped << it.key();
  }
  for (const QString& name : dropped) item->remove(name);
}

}  // namespace

int BDBRequest::projectItem(const QVariantList& attributes, QVariantMap* item) const {
  keepNamed(attributes, QStringList(), item);
  return kResultOk;
}

int BDBRequest::projectItems(const QVariantList& attributes, QVariantList* items, const QString& hashKeyName,
                             const QString& rangeKeyName) const {
  const QStringList kept{hashKeyName, rangeKeyName};
  for (QVariant& element : *items) {
    QVariantMap item = element.toMap();
    keepNamed(attributes, kept, &item);
    element = item;
  }
  return kResultOk;
}
