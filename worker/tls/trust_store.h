#pragma once

#include <string>
#include <vector>

// Where trusting the local authority puts its certificate.
struct TrustPlaces
{
    // The authority's folder (made there on first use).
    std::string authorityFolder;
    // The user's home: the browsers' certificate databases are under it.
    std::string home;
    // The folder of added authorities the system store is built from;
    // empty: the system store is left alone (only root may change it).
    std::string systemFolder;
    // The command that rebuilds the system store from that folder
    // (update-ca-certificates; "--fresh" is added after a removal).
    std::vector<std::string> systemUpdate;
    // The folders commands are looked for in, as in PATH.
    std::string searchPath;
    // Whose authority it is ("user@machine"), in the names its copies are
    // stored under, so that untrusting removes ours and nothing else.
    std::string owner;
    // The user root acts for (through sudo); empty for a user acting alone.
    // Only the system store is changed then, with that user's authority as
    // it is: making the authority or a browser's database as root would
    // leave files in the user's home that the user cannot use, so those are
    // left to the user's own run.
    std::string actingFor;

    // This user's places: the authority's default folder, $HOME, $PATH, and
    // the system store (/usr/local/share/ca-certificates with
    // update-ca-certificates) when running as root. Root started through
    // sudo by another user acts for that user (SUDO_UID): that user's
    // authority and home, whatever HOME says.
    static TrustPlaces OfThisUser();
};

struct TrustStep
{
    enum class Outcome
    {
        Done,
        Skipped,
        Failed
    };

    // What was changed, e.g. "Chromium and Chrome (/home/ann/.pki/nssdb)".
    std::string place;
    Outcome outcome = Outcome::Done;
    // What was done, or why not and what to do about it.
    std::string detail;
};

// What trusting or untrusting did, place by place.
struct TrustReport
{
    std::vector<TrustStep> steps;

    // True when no step failed.
    bool Succeeded() const;
    // One line a step, for a message box or a terminal.
    std::string Text() const;
};

// The folders commands are looked for in: $PATH, and the sbin folders
// (update-ca-certificates is there) that a user's PATH may lack.
std::string CommandSearchPath();

// The name our authority's certificate is stored under in a certificate
// database.
std::string TrustNickname(const std::string& owner);
// The file it is stored as in the system's folder of added authorities.
std::string SystemStoreFileName(const std::string& owner);

// Installs the local authority's certificate (making the authority first
// when there is none) where this user's browsers look: the NSS database
// ~/.pki/nssdb that Chromium and Chrome read (made when missing), snap
// Chromium's, and every Firefox profile's (deb and snap) that exists; and
// the system store when `places` names it. An earlier copy of ours is
// replaced.
TrustReport TrustLocalHttps(const TrustPlaces& places = TrustPlaces::OfThisUser());

// Removes every copy of our authority's certificate from the same places.
// Other certificates stay. Works without the authority itself.
TrustReport UntrustLocalHttps(const TrustPlaces& places = TrustPlaces::OfThisUser());
