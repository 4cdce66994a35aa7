#pragma once

#include "model/channel_list.h"
#include "store/preference_store.h"
#include "test_channels.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What the program entry makes for the screens, made by a test: a store in
// a temporary folder and a channel list. Tests hand both to the objects
// they drive.
class TestData {
public:
    TestData() { open(); }

    PreferenceStore &store() { return *m_store; }
    ChannelList &channels() { return m_channels; }

    // The same folder opened afresh, as the next start of the program
    // would find it; the old store finishes its writes first.
    void reopen()
    {
        m_store.reset();
        open();
    }

    QString directory() const { return m_dir.path(); }

private:
    void open()
    {
        QVERIFY(m_dir.isValid());
        auto opened = PreferenceStore::open(m_dir.path());
        QVERIFY2(opened.store, qPrintable(opened.error));
        m_store = std::move(opened.store);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<PreferenceStore> m_store;
    ChannelList m_channels;
};
