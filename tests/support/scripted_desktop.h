#pragma once

// A Desktop for window tests: it records every call with its texts, in
// order, and answers dialogs from queues that the test fills beforehand.

#include "platform/desktop.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QtTest>

#include <deque>
#include <optional>

namespace testing_support {

class ScriptedDesktop : public navoki::Desktop {
public:
    // Answers, taken front first. An empty queue answers Cancel.
    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<bool> confirmAnswers;

    // Everything asked of the desktop, e.g. "beep", "message:…", "error:…",
    // "confirm:…", "url:…", "open:<title>", "save:<title>".
    QStringList calls;
    // The settings of the last open and save dialogs.
    navoki::FileDialogSettings lastOpen;
    navoki::FileDialogSettings lastSave;

    std::optional<QString> chooseOpenFile(QWidget*, const navoki::FileDialogSettings& settings) override
    {
        lastOpen = settings;
        calls << "open:" + settings.title;
        return take(openAnswers);
    }
    std::optional<QString> chooseSaveFile(QWidget*, const navoki::FileDialogSettings& settings) override
    {
        lastSave = settings;
        calls << "save:" + settings.title;
        return take(saveAnswers);
    }
    bool confirm(QWidget*, const QString& question) override
    {
        calls << "confirm:" + question;
        if (confirmAnswers.empty())
            return false;
        bool yes = confirmAnswers.front();
        confirmAnswers.pop_front();
        return yes;
    }
    void message(QWidget*, const QString& text) override { calls << "message:" + text; }
    void beep() override { calls << "beep"; }
    void showError(QWidget*, const QString& text) override { calls << "error:" + text; }
    void openUrl(const QString& url) override { calls << "url:" + url; }
    bool clipboardHasText() override
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasText();
    }
    QString clipboardText() override { return QGuiApplication::clipboard()->text(); }

    // The calls made since the last take, and forget them.
    QStringList takeCalls()
    {
        QStringList out = calls;
        calls.clear();
        return out;
    }

private:
    static std::optional<QString> take(std::deque<std::optional<QString>>& q)
    {
        if (q.empty())
            return std::nullopt;
        // GCC 12 wrongly thinks a copied optional<QString> may be uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
        std::optional<QString> a = std::move(q.front());
#pragma GCC diagnostic pop
        q.pop_front();
        return a;
    }
};

}  // namespace testing_support
