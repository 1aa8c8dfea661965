// SPDX-License-Identifier: MIT
// A fresh temporary folder for one test's pattern files.
#pragma once

#include <QFile>
#include <QTemporaryDir>

class Fixtures
{
public:
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

    // Writes content to the file called name and returns its path.
    QString write(const QString &name, const QByteArray &content)
    {
        QString file = dir.filePath(name);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            qFatal("cannot write fixture %s", qPrintable(file));
        return file;
    }
    // The same, under a new name each time.
    QString write(const QByteArray &content)
    {
        return write(QStringLiteral("p%1.txt").arg(++written), content);
    }

private:
    QTemporaryDir dir;
    int written = 0;
};
