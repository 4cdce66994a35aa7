#pragma once

#include <QQuickItem>

// The first item below `root` in the visual tree (delegates and pushed pages
// are not QObject children of what shows them) whose object name is `name`.
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The first item below `root` whose class inherits `className`.
inline QQuickItem *findItemOfClass(QQuickItem *root, const char *className)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->inherits(className))
            return child;
        if (QQuickItem *found = findItemOfClass(child, className))
            return found;
    }
    return nullptr;
}
