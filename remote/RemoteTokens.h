#pragma once
// The remote's two secrets: the access token, which opens every route, and
// the view token, which opens only the status, the live view and the
// pictures (for video tools, which cannot send a header). Each is 128 random
// bits written as 32 lowercase hexadecimal digits.
//
// They live in a file of their own with mode 0600 (in a folder with mode
// 0700), made at the remote's first start: never in the settings store and
// never in the log.

#include <QByteArray>
#include <QString>

#include <string_view>

struct CRemoteTokens
{
    QByteArray Access;
    QByteArray View;

    bool IsValid() const;
};

// A new token from the system's random source.
QByteArray MakeRemoteToken();
// True when the text is a token's form: 32 lowercase hexadecimal digits.
bool IsRemoteTokenForm(std::string_view text);
// Compares a token given by a client with ours in a time that does not depend
// on where they differ.
bool SameToken(std::string_view given, std::string_view ours);

class CRemoteTokenStore
{
public:
    // "$XDG_CONFIG_HOME/shutterlane/remote-token" (~/.config when unset).
    static QString DefaultPath();

    explicit CRemoteTokenStore(QString path = DefaultPath()) : Path(std::move(path)) {}
    const QString& FilePath() const { return Path; }

    // Reads the tokens; the first time (no file yet) makes and stores them.
    // A file that others may read is made private first; one owned by
    // another user or not in the token file's form is refused. False with
    // the reason in error.
    bool Load(CRemoteTokens& tokens, QString& error);
    // Makes and stores two new tokens: the old ones stop working for whoever
    // reads the file again.
    bool Renew(CRemoteTokens& tokens, QString& error);

private:
    bool Store(const CRemoteTokens& tokens, QString& error);

    QString Path;
};
