// Sound files through GStreamer's playbin (WAV by wavparse, MP3 by mpg123 of the good plug-ins).
#include <gst/gst.h>

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "platform/sound/PlayerBackend.h"
#include "platform/win32/SanitizerSlowdown.h"

namespace sound {
namespace {

// Only ends a pipeline that hangs: a preroll under load takes seconds (longer in sanitized builds).
constexpr GstClockTime kStateTimeout = 5 * GST_SECOND * win32::kSanitizerSlowdown;
constexpr guint kPlayAudioOnly = 0x2;  // playbin's "audio" flag

bool InitGStreamer() {
    // Initialization is tried once and its outcome kept, so a failure is not retried. Callers
    // arriving at the same time wait in call_once until ok is set.
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = gst_init_check(nullptr, nullptr, nullptr); });
    return ok;
}

// Owns one playbin and follows it through a synchronous bus handler, so no main loop is needed.
// The end callback therefore runs on whichever thread posted the message, and the two flags are
// atomic because they are shared with those threads.
class GstPlayer : public IPlayer {
public:
    GstPlayer(GstElement* playbin, EndCallback ended) : m_playbin(playbin), m_ended(std::move(ended)) {
        GstBus* bus = gst_element_get_bus(m_playbin);
        gst_bus_set_sync_handler(bus, &GstPlayer::OnMessage, this, nullptr);
        gst_object_unref(bus);
    }
    ~GstPlayer() override {
        // Stops the streaming threads; after this no message reaches OnMessage.
        gst_element_set_state(m_playbin, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(m_playbin);
        // The bus can outlive this object if someone else holds it, so the handler carrying this
        // pointer is removed.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_playbin);
    }

    // Paused at the start with the first data decoded: the file is playable.
    bool Preroll() {
        // The change to PAUSED usually completes asynchronously, so success here only means it has
        // begun; the wait below sees it through.
        if (gst_element_set_state(m_playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return false;
        GstState state;
        // A timeout returns ASYNC, not FAILURE, so the state reached is checked as well. m_failed
        // catches an error message posted along the way.
        return gst_element_get_state(m_playbin, &state, nullptr, kStateTimeout) != GST_STATE_CHANGE_FAILURE &&
               state == GST_STATE_PAUSED && !m_failed;
    }
    // Until this is called, an end or error does not reach the callback, so a file that fails to
    // open is reported by Open's result alone.
    void Arm() { m_armed = true; }

    bool Play() override {
        return gst_element_set_state(m_playbin, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    bool Pause() override {
        return gst_element_set_state(m_playbin, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
    }
    bool SeekToStart() override {
        if (!Pause()) return false;
        // Lets the pause settle before seeking. Its result is not looked at; the seek's own result
        // decides.
        gst_element_get_state(m_playbin, nullptr, nullptr, kStateTimeout);
        // The flush throws away data already queued and also clears an end of stream, so a
        // finished file can be played again. The player is left paused, and Play has to follow.
        return gst_element_seek_simple(m_playbin, GST_FORMAT_TIME,
                                       static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
    }

    long LengthMs() override { return Query(gst_element_query_duration); }
    long PositionMs() override { return Query(gst_element_query_position); }

private:
    template <class QueryFn>
    long Query(QueryFn query) {
        // A failed query or a position of zero gives 0, so the two cannot be told apart.
        // 1500000000 ns becomes 1500 ms.
        gint64 nanoseconds = 0;
        return query(m_playbin, GST_FORMAT_TIME, &nanoseconds) && nanoseconds > 0
                   ? static_cast<long>(nanoseconds / GST_MSECOND)
                   : 0;
    }

    // On the thread that posted the message (a streaming thread, or the caller's).
    static GstBusSyncReply OnMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* self = static_cast<GstPlayer*>(data);
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
            if (type == GST_MESSAGE_ERROR) self->m_failed = true;
            // The callback gets true for a normal end and false for an error.
            if (self->m_armed) self->m_ended(type == GST_MESSAGE_EOS);
        }
        // A handler that returns GST_BUS_DROP has to release the message itself. Dropping them all
        // keeps the bus queue from growing, as nothing here reads it.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    GstElement* m_playbin;
    EndCallback m_ended;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_failed{false};
};

class GStreamerBackend : public IPlayerBackend {
public:
    explicit GStreamerBackend(std::string audioSink) : m_audioSink(std::move(audioSink)) {}

    std::unique_ptr<IPlayer> Open(const std::string& path, EndCallback ended, OpenError& error) override {
        struct stat st;
        // Checked first so that a missing file is told apart from one that cannot be played; a
        // directory also counts as not found.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            error = OpenError::FileNotFound;
            return nullptr;
        }
        // Set in advance, so that the early returns below report it without further ado.
        error = OpenError::Unplayable;
        if (!InitGStreamer()) return nullptr;
        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        if (!playbin) return nullptr;
        // Escapes the characters a URI cannot hold and makes a relative path absolute.
        gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
        if (!uri) {
            gst_object_unref(playbin);
            return nullptr;
        }
        g_object_set(playbin, "uri", uri, "flags", kPlayAudioOnly, nullptr);
        g_free(uri);
        if (!m_audioSink.empty()) {
            GstElement* sink = gst_element_factory_make(m_audioSink.c_str(), nullptr);
            if (!sink) {
                // Until GstPlayer takes over the playbin, an early return has to release it.
                gst_object_unref(playbin);
                return nullptr;
            }
            // Some sinks, such as fakesink, do not follow the clock by default and would rush
            // through the file. Not every sink has the property, hence the lookup.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync")) g_object_set(sink, "sync", TRUE, nullptr);
            g_object_set(playbin, "audio-sink", sink, nullptr);
        }
        auto player = std::make_unique<GstPlayer>(playbin, std::move(ended));
        // On failure the player's destructor stops and releases the pipeline, and since it was not
        // armed the callback stays silent.
        if (!player->Preroll()) return nullptr;
        player->Arm();
        error = OpenError::None;
        return player;
    }

    void Prepare() override {
        if (!InitGStreamer()) return;
        // loads playbin's plug-in; its elements are made per file
        if (GstElement* playbin = gst_element_factory_make("playbin", nullptr)) gst_object_unref(playbin);
    }

private:
    std::string m_audioSink;
};

}  // namespace

std::unique_ptr<IPlayerBackend> CreateGStreamerBackend(const std::string& audioSink) {
    return std::make_unique<GStreamerBackend>(audioSink);
}

}  // namespace sound
