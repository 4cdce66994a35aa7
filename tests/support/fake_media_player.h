#pragma once

#include "media/media_player.h"

#include <QStringList>

// A media player that only records what it was asked to do, for logic tests
// that need no media engine.
class FakeMediaPlayer : public MediaPlayer {
public:
    using MediaPlayer::MediaPlayer;

    void open(const StreamAddress &address) override { openedUrls.append(address.text()); }
    // Recorded beside the addresses opened, so tests see how a channel was opened.
    void openPrepared(std::shared_ptr<KeyFrameReader> reader, const StreamAddress &address) override
    {
        preparedReaders.append(reader);
        preparedUrls.append(address.text());
        openedUrls.append(address.text());
    }
    void stop() override { ++stopCount; }
    void setVolume(double volume) override
    {
        currentVolume = volume;
        volumesSet.append(volume);
        emit generalStateChanged();
    }
    double volume() const override { return currentVolume; }
    QList<OutputDevice> outputDevices() override
    {
        ++deviceListings;
        const QList<OutputDevice> listed = devices;
        // A sound system whose devices come and go between two readings.
        if (!laterDevices.isEmpty())
            devices = laterDevices.takeFirst();
        return listed;
    }
    void setOutputDevice(const QString &id, const QString &name) override
    {
        devicesSet.append(OutputDevice{id, name});
    }
    void setEqualizer(const EqualizerSettings &) override { ++equalizerCount; }
    bool hasTexture() const override { return texture; }

    void setHasTexture(bool has)
    {
        texture = has;
        emit textureChanged();
    }

    QStringList openedUrls; // by address and prepared
    QStringList preparedUrls;
    QList<std::shared_ptr<KeyFrameReader>> preparedReaders;
    int stopCount = 0;
    double currentVolume = 1.0;
    QList<double> volumesSet;
    QList<OutputDevice> devices;
    QList<QList<OutputDevice>> laterDevices; // the lists after each reading
    int deviceListings = 0;
    QList<OutputDevice> devicesSet;
    int equalizerCount = 0;
    bool texture = false;
};
