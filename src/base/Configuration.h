#pragma once

#include "base/SettingsNotifier.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>

// The user's settings for the whole process. Fields are read and assigned on the GUI thread only;
// nothing reaches the file until save().
class Configuration {
public:
    // The portable layout's file, relative to the working folder; getInstance() asks UserPaths.
    static inline const QString jsonPath = QStringLiteral("user data/config.json");

    // The process-wide store, created and loaded from UserPaths' settings file on the first call.
    static Configuration* getInstance();

    // Loads the given file. A file that cannot be used leaves the built-in values in place (for a
    // broken file only the unusable keys), keeps a copy of it, sets loadWarning() and, once the copy
    // is kept, writes what was loaded in its place (first_open false there, so only this start asks).
    explicit Configuration(const QString& path);
    // Loads bytes as the content of the file at path, without reading it (a broken file is still
    // copied from path): for readers that already hold the bytes, and for fuzzing.
    Configuration(const QString& path, const QByteArray& bytes);
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Writes every field together with all other keys of obj as one line, through a temporary file
    // and a rename, creating the file's folder when it is missing. On failure the file is unchanged
    // and *error says why. Once saved, the settings that changed are announced.
    bool save(QString* error = nullptr);
    // Emits notifier()'s changed once for each setting whose value differs from the one announced (or
    // loaded) last; nothing for the others.
    void announce();
    SettingsNotifier* notifier() const { return m_notifier.get(); }

    // Empty when the file loaded cleanly; otherwise one line telling the user what was reset.
    QString loadWarning() const { return m_loadWarning; }
    QString path() const { return m_path; }

    bool first_open = true;
    QString user_name = QStringLiteral("用户");
    int anim_duration = 600;
    int curr_interface = 1;
    // nullopt: no path chosen (null in the file); an empty text is a different, stored value.
    std::optional<QString> player_pot_path;
    std::optional<QString> player_vlc_path;
    std::optional<QString> idm_path;
    bool play_anim = true;
    bool play_sound = true;
    bool showClosingWarning = false;
    bool checkUpdate = true;
    // Watched series and positions go to the history store; off, nothing is written there.
    bool record_history = true;
    // With mpv, the next episode is resolved ahead and queued on its playlist.
    bool play_on = true;
    // Followed series are checked for new episodes shortly after start.
    bool check_follows = true;
    // The rule repository is asked for updates of installed rules shortly after start, once a day.
    bool check_rule_updates = true;
    // The rule repository's folder address; empty: the endpoints file's RULES_REPOSITORY.
    QString rules_repository;
    // Spliced groups (ads) are cut from the HLS episodes of sources that ask for it, or of every
    // source with the second switch.
    bool cut_ads = true;
    bool cut_ads_all_sources = false;
    // The public anime database: today's airing series, the timetable and a series' facts. Off, it is
    // never asked and nothing of it is shown.
    bool use_anime_db = true;
    // Viewers' comments over the video, handed to mpv or VLC as a subtitle track. Off, nothing is asked.
    bool danmaku_enabled = true;
    // The user's own AppId of the comment service; its AppSecret is kept by the secret store.
    QString danmaku_app_id;
    int danmaku_font_size = 42;    // at a height of 1080
    int danmaku_opacity = 85;      // percent
    int danmaku_area = 100;        // percent of the height from the top: 100, 50 or 25
    QString danmaku_blocked_words; // one a line
    // Episodes watched to their end are marked watched on the user's Bangumi account (with a token).
    bool sync_bangumi_progress = true;
    // An episode that cannot be played from its source is looked for on the others and played from
    // the first that gives an address.
    bool auto_switch_source = true;

    // The whole object as read, so that keys we do not know survive a save in their places.
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();

    // The exact one-line form the settings file is written in.
    static QByteArray serialize(const nlohmann::ordered_json& value);

private:
    // Loading, step by step; a step that fails sets m_loadWarning and ends the loading.
    void load();
    std::optional<QByteArray> readFile();
    void loadBytes(const QByteArray& bytes);
    bool parse(const QByteArray& bytes);
    void takeKeys();
    // The end of a warning about an unusable file: where its copy was kept.
    QString brokenNote();
    void replaceBroken();
    QString keepBrokenCopy() const;

    // Every setting's value as written, at load or the last announcement.
    nlohmann::ordered_json announced() const;

    QString m_path;
    QString m_loadWarning;
    std::unique_ptr<SettingsNotifier> m_notifier = std::make_unique<SettingsNotifier>();
    nlohmann::ordered_json m_announced;
    // The name the broken file was kept under this load, if it was.
    QString m_keptAside;
};
