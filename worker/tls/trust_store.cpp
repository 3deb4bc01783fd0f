/*
 * Makes the local authority's certificate trusted, or no longer trusted, by this user's browsers
 * and by the system store, and records each place's result as a TrustStep in a TrustReport.
 * Browser trust goes through certutil on the NSS databases BrowserDatabases finds; system trust
 * writes a .crt file into the system folder and reruns its update command. TrustPlaces::OfThisUser
 * chooses the places: only an effective root gets a system folder, and root started through sudo
 * acts for the invoking user, whose browsers are then left alone and whose own authority
 * certificate is read rather than made or renewed. TrustLocalHttps and UntrustLocalHttps visit
 * their places in the same order and do not stop at a failed browser step.
 */
#include "tls/trust_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <openssl/x509.h>

#include "tls/local_authority.h"
#include "tls/openssl_handles.h"
#include "tls/private_files.h"
#include "tls/run_command.h"

namespace
{
constexpr const char* kCertutil = "certutil";
constexpr const char* kCertutilPackage = "libnss3-tools";
// Trusted to issue server certificates, nothing else.
constexpr const char* kServerTrust = "C,,";
// Copies of ours removed from one database at most; more would mean
// certutil keeps reporting one it does not delete.
constexpr int kMaxCopiesRemoved = 32;
// Databases made for a browser are private to the user; the system store's folder and file are
// made readable by every user.
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kSharedFolderMode = 0755;
constexpr mode_t kSharedFileMode = 0644;

constexpr const char* kSystemFolder = "/usr/local/share/ca-certificates";
constexpr const char* kSystemUpdate = "update-ca-certificates";

// An NSS certificate database, as certutil names it ("sql:" or "dbm:" and
// its folder).
struct NssDatabase
{
    // place is the label shown in report lines; folder is the path handed to certutil after kind.
    std::string place;
    std::string folder;
    std::string kind = "sql:";

    std::string Name() const { return kind + folder; }
};

// stat follows symbolic links, so a link to a folder counts as a folder here and in IsFile.
bool IsFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// "sql:" for a database in the current format, "dbm:" for the old one, ""
// when the folder holds none.
std::string DatabaseKind(const std::string& folder)
{
    // cert9.db is checked first, so a folder holding both formats is treated as the current one.
    if (IsFile(folder + "/cert9.db"))
        return "sql:";
    if (IsFile(folder + "/cert8.db"))
        return "dbm:";
    return std::string();
}

std::vector<std::string> SubfoldersOf(const std::string& folder)
{
    std::vector<std::string> names;
    // A missing or unreadable folder gives an empty list, so a user without that Firefox gets no
    // entries for it.
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
        return names;
    while (const dirent* entry = readdir(listing))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && IsFolder(folder + "/" + name))
            names.push_back(name);
    }
    closedir(listing);
    // Sorted because readdir gives no set order; the report then lists profiles the same way each
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

// The databases of this user's browsers that exist, and Chromium's own
// even when it does not.
std::vector<NssDatabase> BrowserDatabases(const std::string& home)
{
    std::vector<NssDatabase> databases;
    NssDatabase chromium;
    chromium.place = "Chromium and Chrome";
    // Made when missing: a Chromium that has never run has not made it yet.
    chromium.folder = home + "/.pki/nssdb";
    databases.push_back(chromium);

    NssDatabase snapChromium;
    snapChromium.place = "Chromium (snap)";
    snapChromium.folder = home + "/snap/chromium/current/.pki/nssdb";
    // Unlike the plain Chromium database, the snap one is only used when its folder already
    // exists.
    if (IsFolder(snapChromium.folder))
        databases.push_back(snapChromium);

    const std::pair<const char*, const char*> firefoxes[] = {
        {"Firefox", "/.mozilla/firefox"},
        {"Firefox (snap)", "/snap/firefox/common/.mozilla/firefox"},
    };
    for (const auto& [browser, profiles] : firefoxes)
    {
        // Each subfolder is a candidate profile: e.g. home/.mozilla/firefox/ab12.default holding
        // cert9.db becomes "Firefox profile ab12.default" of kind "sql:".
        for (const std::string& profile : SubfoldersOf(home + profiles))
        {
            NssDatabase database;
            database.place = std::string(browser) + " profile " + profile;
            database.folder = home + profiles + "/" + profile;
            database.kind = DatabaseKind(database.folder);
            // A folder without a database is no profile (or one never
            // opened, which makes its database from scratch).
            if (!database.kind.empty())
                databases.push_back(database);
        }
    }
    for (NssDatabase& database : databases)
        if (database.kind.empty())
            database.kind = "sql:";
    return databases;
}

std::string Where(const std::string& place, const std::string& folder)
{
    return place + " (" + folder + ")";
}

TrustStep Step(const std::string& place, TrustStep::Outcome outcome, const std::string& detail)
{
    return TrustStep{place, outcome, detail};
}

// Output worth showing: the text with its last line break dropped.
std::string Said(const std::string& output)
{
    // Every trailing line break goes, not only the last: "no such file\r\n\n" becomes "no such
    // file".
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool HasCopy(const NssDatabase& database, const std::string& nickname,
             const std::string& searchPath)
{
    // True only when certutil started and exited 0; a certutil that cannot start reads as no copy.
    return RunCommand({kCertutil, "-L", "-d", database.Name(), "-n", nickname}, searchPath)
        .succeeded;
}

// Deletes every certificate stored as `nickname`; how many, or -1 with
// `error` when one could not be deleted.
int RemoveCopies(const NssDatabase& database, const std::string& nickname,
                 const std::string& searchPath, std::string& error)
{
    int removed = 0;
    // Lists again after each deletion and stops only once listing fails. With kMaxCopiesRemoved at
    // 32, a listing that still succeeds after 32 deletions gives -1.
    while (HasCopy(database, nickname, searchPath))
    {
        if (removed == kMaxCopiesRemoved)
        {
            error = "certutil keeps listing \"" + nickname + "\" after deleting it";
            return -1;
        }
        const CommandOutcome deleted =
            RunCommand({kCertutil, "-D", "-d", database.Name(), "-n", nickname}, searchPath);
        if (!deleted.succeeded)
        {
            error = Said(deleted.output);
            return -1;
        }
        ++removed;
    }
    return removed;
}

// E.g. 1 gives "1 copy", 3 gives "3 copies".
std::string CopiesText(int count)
{
    return count == 1 ? "1 copy" : std::to_string(count) + " copies";
}

std::string MissingCertutil()
{
    return std::string(kCertutil) + " is not installed: install the package " + kCertutilPackage +
           " and try again";
}

TrustStep TrustIn(NssDatabase database, const std::string& certificateFile,
                  const std::string& nickname, const std::string& searchPath)
{
    const std::string place = Where(database.place, database.folder);
    std::string made;
    // A missing database is made first, folder included, with an empty password, since RunCommand
    // gives certutil no terminal to ask for one on.
    if (DatabaseKind(database.folder).empty())
    {
        std::string error;
        if (!MakeFolders(database.folder, kPrivateFolderMode, error))
            return Step(place, TrustStep::Outcome::Failed, error);
        const CommandOutcome created =
            RunCommand({kCertutil, "-N", "-d", database.Name(), "--empty-password"}, searchPath);
        if (!created.succeeded)
            return Step(place, TrustStep::Outcome::Failed,
                        "cannot make the database: " + Said(created.output));
        // Appended to the Done detail so the report shows the database is new.
        made = " (in a database made for it)";
    }
    // An authority renewed since it was last trusted keeps the name: the
    // old copy goes first.
    std::string error;
    if (RemoveCopies(database, nickname, searchPath, error) < 0)
        return Step(place, TrustStep::Outcome::Failed, "cannot replace the earlier copy: " + error);
    // The file is added under the fixed nickname with kServerTrust, so only server certificates
    // issued by it are trusted.
    const CommandOutcome added = RunCommand({kCertutil, "-A", "-d", database.Name(), "-n", nickname,
                                             "-t", kServerTrust, "-i", certificateFile},
                                            searchPath);
    if (!added.succeeded)
        return Step(place, TrustStep::Outcome::Failed,
                    "certutil could not add it: " + Said(added.output));
    return Step(place, TrustStep::Outcome::Done, "trusted as \"" + nickname + "\"" + made);
}

TrustStep UntrustIn(const NssDatabase& database, const std::string& nickname,
                    const std::string& searchPath)
{
    const std::string place = Where(database.place, database.folder);
    // Removal never makes a database: a folder without one counts as Done, and certutil is not
    // run.
    if (DatabaseKind(database.folder).empty())
        return Step(place, TrustStep::Outcome::Done, "no database, nothing to remove");
    std::string error;
    const int removed = RemoveCopies(database, nickname, searchPath, error);
    if (removed < 0)
        return Step(place, TrustStep::Outcome::Failed, "cannot remove it: " + error);
    if (removed == 0)
        return Step(place, TrustStep::Outcome::Done, "was not trusted there");
    return Step(place, TrustStep::Outcome::Done, "removed " + CopiesText(removed));
}

// Adds (`certificatePem` given) or removes (empty) our file in the system
// store's folder, then rebuilds the store.
TrustStep ChangeSystemStore(const TrustPlaces& places, const std::string& certificatePem)
{
    // E.g. "System store (/usr/local/share/ca-certificates)".
    const std::string place = Where("System store", places.systemFolder);
    const std::string fileName = SystemStoreFileName(places.owner);
    const std::string path = places.systemFolder + "/" + fileName;
    std::string done;
    if (!certificatePem.empty())
    {
        std::string error;
        if (!MakeFolders(places.systemFolder, kSharedFolderMode, error))
            return Step(place, TrustStep::Outcome::Failed, error);
        // The file is written through the folder's descriptor while the folder is held; a
        // descriptor below 0 means the folder could not be used, and error says why.
        LockedFolder folder(places.systemFolder, error);
        if (folder.Descriptor() < 0 ||
            !ReplaceFileIn(folder.Descriptor(), fileName, certificatePem, kSharedFileMode, error))
            return Step(place, TrustStep::Outcome::Failed, error);
        done = "added as " + fileName;
    }
    else
    {
        // A file already gone is Done, and the store is then not rebuilt.
        if (unlink(path.c_str()) != 0)
        {
            if (errno == ENOENT)
                return Step(place, TrustStep::Outcome::Done, "was not trusted there");
            return Step(place, TrustStep::Outcome::Failed,
                        "cannot remove " + path + ": " + std::strerror(errno));
        }
        done = "removed " + fileName;
    }
    // Rebuilt from scratch after a removal: a plain rebuild leaves the
    // store's link to the removed file behind.
    std::vector<std::string> update = places.systemUpdate;
    if (certificatePem.empty())
        update.push_back("--fresh");
    // When the rebuild fails, the file change above stays made; the Failed detail says so.
    const CommandOutcome updated = RunCommand(update, places.searchPath);
    if (!updated.succeeded)
        return Step(place, TrustStep::Outcome::Failed,
                    done + ", but the store was not rebuilt: " + Said(updated.output));
    return Step(place, TrustStep::Outcome::Done, done + " (curl, PHP and other programs read it)");
}

// Skipped rather than Failed, so TrustReport::Succeeded still holds when a plain user runs this.
TrustStep SystemStoreLeftAlone(const char* option)
{
    return Step("System store", TrustStep::Outcome::Skipped,
                std::string("only root may change it (run quorvelplus ") + option +
                    " as root for curl, PHP and other programs that read it)");
}

// Also Skipped: under sudo, browser databases are the invoking user's to change.
TrustStep BrowsersLeftAlone(const TrustPlaces& places, const char* option)
{
    return Step("Browsers of " + places.actingFor, TrustStep::Outcome::Skipped,
                std::string("left to ") + places.actingFor +
                    ": what root made in their home would be root's (run quorvelplus " + option +
                    " as " + places.actingFor + ", without sudo)");
}

// The authority certificate of the user root acts for, as that user's own
// run left it; null with a Failed step in `report` when there is none to
// use.
CertificatePtr ActedForAuthority(const TrustPlaces& places, TrustReport& report)
{
    const std::string place =
        Where("Local certificate authority of " + places.actingFor, places.authorityFolder);
    const std::string advice = ": run quorvelplus --trust as " + places.actingFor +
                               " (without sudo) first, then this again";
    std::string pem;
    std::string error;
    // The file is read relative to the opened folder, and the folder descriptor is closed whether
    // reading worked or not.
    const int folder = open(places.authorityFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool read =
        folder >= 0 && ReadFileIn(folder, LocalAuthority::kCertificateFile, pem, error);
    if (folder >= 0)
        close(folder);
    CertificatePtr certificate = read ? CertificateFromPem(pem) : nullptr;
    if (!certificate)
        report.steps.push_back(
            Step(place, TrustStep::Outcome::Failed, "none that can be read" + advice));
    else if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) <= 0)
    {
        report.steps.push_back(Step(place, TrustStep::Outcome::Failed, "expired" + advice));
        certificate.reset();
    }
    else
        report.steps.push_back(Step(place, TrustStep::Outcome::Done, "in use"));
    return certificate;
}

// The user who started this process through sudo, unless it was root.
std::optional<passwd> SudoInvoker(std::string& text)
{
    // sudo sets SUDO_UID to the invoking user's numeric id; without it this process is not treated
    // as acting for anyone.
    const char* given = std::getenv("SUDO_UID");
    if (given == nullptr || *given == '\0')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(given, &end, 10);
    // Rejects text with anything after the digits ("1000x"), uid 0 (root using sudo) and numbers
    // too large for uid_t.
    if (errno != 0 || *end != '\0' || uid == 0 || uid != static_cast<uid_t>(uid))
        return std::nullopt;
    passwd record{};
    passwd* entry = nullptr;
    // The record's strings point into `text`, so `text` must outlive the returned passwd;
    // OfThisUser copies what it needs while its local `text` is alive.
    text.resize(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &record, text.data(), text.size(), &entry) != 0 ||
        entry == nullptr || entry->pw_name == nullptr || entry->pw_dir == nullptr)
        return std::nullopt;
    return record;
}
} // namespace

TrustPlaces TrustPlaces::OfThisUser()
{
    TrustPlaces places;
    places.authorityFolder = DefaultAuthorityFolder();
    places.home = HomeFolder();
    // Only an effective root gets a system folder and update command; with them empty, both trust
    // and untrust report the system store as Skipped.
    if (geteuid() == 0)
    {
        places.systemFolder = kSystemFolder;
        places.systemUpdate = {kSystemUpdate};
    }
    places.searchPath = CommandSearchPath();
    places.owner = AuthorityOwner();
    std::string text;
    if (geteuid() == 0)
        if (const std::optional<passwd> invoker = SudoInvoker(text))
        {
            places.home = invoker->pw_dir;
            places.authorityFolder = AuthorityFolderUnder(places.home);
            places.owner = AuthorityOwnerNamed(invoker->pw_name);
            places.actingFor = invoker->pw_name;
        }
    return places;
}

std::string CommandSearchPath()
{
    const char* path = std::getenv("PATH");
    // The sbin folders are appended after PATH, or after this default when PATH is unset, so
    // system commands such as update-ca-certificates are found too.
    return std::string(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin") +
           ":/usr/local/sbin:/usr/sbin:/sbin";
}

bool TrustReport::Succeeded() const
{
    // Skipped steps count as success, and a report with no steps succeeds.
    return std::none_of(steps.begin(), steps.end(), [](const TrustStep& step) {
        return step.outcome == TrustStep::Outcome::Failed;
    });
}

std::string TrustReport::Text() const
{
    std::string text;
    for (const TrustStep& step : steps)
    {
        switch (step.outcome)
        {
        case TrustStep::Outcome::Done:
            text += "[done] ";
            break;
        case TrustStep::Outcome::Skipped:
            text += "[skipped] ";
            break;
        case TrustStep::Outcome::Failed:
            text += "[failed] ";
            break;
        }
        // E.g. "[done] System store (/usr/local/share/ca-certificates): removed
        // quorvelplus-ann.crt".
        text += step.place + ": " + step.detail + "\n";
    }
    return text;
}

std::string TrustNickname(const std::string& owner)
{
    // The same owner always gives the same nickname, which is how RemoveCopies finds copies left
    // by an earlier authority.
    return "Quorvel+ local authority " + owner;
}

std::string SystemStoreFileName(const std::string& owner)
{
    std::string name = "quorvelplus-" + owner;
    for (char& c : name)
    {
        // Anything else becomes a hyphen: owner "ann smith@host" gives
        // "quorvelplus-ann-smith-host.crt".
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!kept)
            c = '-';
    }
    // update-ca-certificates reads only files named *.crt.
    return name + ".crt";
}

TrustReport TrustLocalHttps(const TrustPlaces& places)
{
    TrustReport report;
    if (!places.actingFor.empty())
    {
        // Under sudo, the invoking user's authority is only read, never made; without a usable one
        // the report ends at its Failed step.
        const CertificatePtr certificate = ActedForAuthority(places, report);
        if (!certificate)
            return report;
        report.steps.push_back(BrowsersLeftAlone(places, "--trust"));
        report.steps.push_back(ChangeSystemStore(places, CertificatePem(certificate.get())));
        return report;
    }
    const std::string authorityPlace = Where("Local certificate authority", places.authorityFolder);
    // Opening may make or renew the authority; its state picks the first Done step's detail.
    const AuthorityOpening opening = LocalAuthority::Open(places.authorityFolder);
    if (!opening.authority)
    {
        report.steps.push_back(Step(authorityPlace, TrustStep::Outcome::Failed, opening.message));
        return report;
    }
    const LocalAuthority& authority = *opening.authority;
    switch (opening.state)
    {
    case AuthorityState::Made:
        report.steps.push_back(Step(authorityPlace, TrustStep::Outcome::Done, "made"));
        break;
    case AuthorityState::Renewed:
        report.steps.push_back(Step(authorityPlace, TrustStep::Outcome::Done, opening.message));
        break;
    default:
        report.steps.push_back(Step(authorityPlace, TrustStep::Outcome::Done, "in use"));
        break;
    }

    const std::string nickname = TrustNickname(places.owner);
    // certutil is looked up once: without it every browser database fails with install advice, but
    // the system store is still handled.
    const bool hasCertutil = !FindProgram(kCertutil, places.searchPath).empty();
    for (const NssDatabase& database : BrowserDatabases(places.home))
    {
        if (!hasCertutil)
            report.steps.push_back(Step(Where(database.place, database.folder),
                                        TrustStep::Outcome::Failed, MissingCertutil()));
        else
            report.steps.push_back(
                TrustIn(database, authority.CertificateFile(), nickname, places.searchPath));
    }
    if (places.systemFolder.empty())
        report.steps.push_back(SystemStoreLeftAlone("--trust"));
    else
        report.steps.push_back(ChangeSystemStore(places, CertificatePem(authority.Certificate())));
    return report;
}

TrustReport UntrustLocalHttps(const TrustPlaces& places)
{
    TrustReport report;
    if (!places.actingFor.empty())
    {
        report.steps.push_back(BrowsersLeftAlone(places, "--untrust"));
        // Removing the system file needs no authority certificate, so nothing of the invoking
        // user's is read here.
        report.steps.push_back(ChangeSystemStore(places, std::string()));
        return report;
    }
    const std::string nickname = TrustNickname(places.owner);
    const bool hasCertutil = !FindProgram(kCertutil, places.searchPath).empty();
    for (const NssDatabase& database : BrowserDatabases(places.home))
    {
        // Without certutil, only databases that exist fail; folders without one go to UntrustIn,
        // which reports Done without running certutil.
        if (!hasCertutil && !DatabaseKind(database.folder).empty())
            report.steps.push_back(Step(Where(database.place, database.folder),
                                        TrustStep::Outcome::Failed, MissingCertutil()));
        else
            report.steps.push_back(UntrustIn(database, nickname, places.searchPath));
    }
    if (places.systemFolder.empty())
        report.steps.push_back(SystemStoreLeftAlone("--untrust"));
    else
        report.steps.push_back(ChangeSystemStore(places, std::string()));
    return report;
}
