// The real program trusting and untrusting the local authority from the
// terminal, in a fresh home folder, as an ordinary user (an unprivileged one
// when the tests run as root, so that the machine's own store is never
// touched): what it prints, its exit status, and what real certutil lists
// in the databases afterwards.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "tls/local_authority.h"
#include "tls/run_command.h"
#include "tls/trust_store.h"

namespace
{
constexpr uid_t kUnprivilegedId = 65534; // "nobody"
const char* const kFirefoxProfile = ".mozilla/firefox/abc.default";

struct ExitAndOutput
{
    int status = -1; // the exit status; -1 when it did not exit
    std::string output;
};

bool AsRoot()
{
    return geteuid() == 0;
}

// Whose authority the runs make: the user they run as.
std::string RunsOwner()
{
    return AsRoot() ? AuthorityOwnerNamed("nobody") : AuthorityOwner();
}

// Runs `arguments` (a full path first) with nothing in the environment but
// HOME and PATH, as the unprivileged user when the test runs as root;
// standard output and error together.
ExitAndOutput RunAsUser(const std::vector<std::string>& arguments, const std::string& home,
                        const std::string& path)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return ExitAndOutput();
    const pid_t child = fork();
    if (child == 0)
    {
        dup2(pipe[1], STDOUT_FILENO);
        dup2(pipe[1], STDERR_FILENO);
        close(pipe[0]);
        close(pipe[1]);
        if (AsRoot() && (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
                         setuid(kUnprivilegedId) != 0))
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::string homeEntry = "HOME=" + home;
        std::string pathEntry = "PATH=" + path;
        char* environment[] = {homeEntry.data(), pathEntry.data(), nullptr};
        execve(argv[0], argv.data(), environment);
        _exit(127);
    }
    close(pipe[1]);
    ExitAndOutput run;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            run.output.append(buffer, static_cast<std::size_t>(got));
    close(pipe[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// The certificate stored under our name in the database in `folder`, as
// PEM without line ends; "" when there is none.
std::string Trusted(const std::string& folder)
{
    const CommandOutcome listed = RunCommand(
        {"certutil", "-L", "-d", "sql:" + folder, "-n", TrustNickname(RunsOwner()), "-a"},
        CommandSearchPath());
    std::string plain;
    if (listed.succeeded)
        for (char c : listed.output)
            if (c != '\n' && c != '\r')
                plain += c;
    return plain;
}

// The file at `path` without line ends; "" when it cannot be read.
std::string PlainFile(const std::string& path)
{
    std::ifstream in(path);
    std::string plain;
    for (char c; in.get(c);)
        if (c != '\n' && c != '\r')
            plain += c;
    return plain;
}

// The report's last line for a user who is not root.
std::string SystemStoreSkipped(const std::string& option)
{
    return "[skipped] System store: only root may change it (run quorvelplus " + option +
           " as root for curl, PHP and other programs that read it)\n";
}

// A fresh home folder of the user the runs run as, and the program run in it.
class UserHome
{
public:
    UserHome()
    {
        if (AsRoot())
        {
            EXPECT_EQ(chown(Path().c_str(), kUnprivilegedId, kUnprivilegedId), 0);
            // The build may sit where the unprivileged user cannot reach it
            // (a checkout under /root, a private temporary folder): it runs a
            // copy of the program from a folder it can read.
            EXPECT_EQ(chmod(m_programFolder.Path().c_str(), 0755), 0);
            m_program = m_programFolder.Path() + "/quorvelplus";
            std::error_code failed;
            std::filesystem::copy_file(QUORVEL_TEST_PROGRAM, m_program, failed);
            EXPECT_FALSE(failed) << failed.message();
            EXPECT_EQ(chmod(m_program.c_str(), 0755), 0);
        }
    }

    const std::string& Path() const { return m_folder.Path(); }
    std::string Chromium() const { return Path() + "/.pki/nssdb"; }
    std::string Firefox() const { return Path() + "/" + kFirefoxProfile; }
    std::string Certificate() const
    {
        return Path() + "/.local/share/quorvelplus/" + LocalAuthority::kCertificateFile;
    }

    ExitAndOutput Program(const std::string& option,
                          const std::string& path = "/usr/bin:/bin") const
    {
        return RunAsUser({m_program, option}, Path(), path);
    }

    // A Firefox profile's database, made by the user as Firefox makes it.
    void MakeFirefoxProfile() const
    {
        const ExitAndOutput folder =
            RunAsUser({"/bin/mkdir", "-p", Firefox()}, Path(), "/usr/bin:/bin");
        ASSERT_EQ(folder.status, 0) << folder.output;
        const ExitAndOutput made = RunAsUser({FindProgram("certutil", CommandSearchPath()), "-N",
                                              "-d", "sql:" + Firefox(), "--empty-password"},
                                             Path(), "/usr/bin:/bin");
        ASSERT_EQ(made.status, 0) << made.output;
    }

private:
    TempFolder m_folder;
    TempFolder m_programFolder;
    std::string m_program = QUORVEL_TEST_PROGRAM;
};
} // namespace

TEST(TrustCommand, TrustsInEveryDatabaseThenUntrustsEveryCopy)
{
    const UserHome home;
    home.MakeFirefoxProfile();
    const std::string nickname = TrustNickname(RunsOwner());

    const ExitAndOutput trust = home.Program("--trust");
    EXPECT_EQ(trust.status, 0) << trust.output;
    EXPECT_EQ(trust.output, "[done] Local certificate authority (" + home.Path() +
                                "/.local/share/quorvelplus): made\n"
                                "[done] Chromium and Chrome (" +
                                home.Chromium() + "): trusted as \"" + nickname +
                                "\" (in a database made for it)\n"
                                "[done] Firefox profile abc.default (" +
                                home.Firefox() + "): trusted as \"" + nickname + "\"\n" +
                                SystemStoreSkipped("--trust"));
    const std::string authority = PlainFile(home.Certificate());
    ASSERT_NE(authority, "");
    EXPECT_EQ(Trusted(home.Chromium()), authority);
    EXPECT_EQ(Trusted(home.Firefox()), authority);

    // Trusting again keeps one copy of the same authority.
    const ExitAndOutput again = home.Program("--trust");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(
        again.output.find("authority (" + home.Path() + "/.local/share/quorvelplus): in use\n"),
        std::string::npos)
        << again.output;
    EXPECT_EQ(Trusted(home.Chromium()), authority);

    const ExitAndOutput untrust = home.Program("--untrust");
    EXPECT_EQ(untrust.status, 0) << untrust.output;
    EXPECT_EQ(untrust.output, "[done] Chromium and Chrome (" + home.Chromium() +
                                  "): removed 1 copy\n"
                                  "[done] Firefox profile abc.default (" +
                                  home.Firefox() + "): removed 1 copy\n" +
                                  SystemStoreSkipped("--untrust"));
    EXPECT_EQ(Trusted(home.Chromium()), "");
    EXPECT_EQ(Trusted(home.Firefox()), "");
    // The authority itself stays, so that trusting again needs no new one.
    EXPECT_EQ(PlainFile(home.Certificate()), authority);
}

TEST(TrustCommand, WithoutCertutilAStepFailsAndThePackageIsNamed)
{
    const TempFolder noCertutil;
    const std::string missing =
        "certutil is not installed: install the package libnss3-tools and try again";
    struct Case
    {
        const char* name;
        const char* option;
        bool trustedBefore; // trusted with certutil at hand first
        int status;
        bool namesThePackage;
    };
    const Case cases[] = {
        {"trust", "--trust", false, 1, true},
        {"untrust where it is trusted", "--untrust", true, 1, true},
        {"untrust with no database anywhere", "--untrust", false, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UserHome home;
        if (c.trustedBefore)
        {
            ASSERT_EQ(home.Program("--trust").status, 0);
        }
        const ExitAndOutput run = home.Program(c.option, noCertutil.Path());
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(run.output.find(missing) != std::string::npos, c.namesThePackage) << run.output;
        if (c.trustedBefore)
        {
            EXPECT_NE(Trusted(home.Chromium()), "") << "gone without certutil?";
        }
    }
    // The authority is made all the same: trusting it later needs no new one.
    const UserHome home;
    EXPECT_EQ(home.Program("--trust", noCertutil.Path()).status, 1);
    EXPECT_NE(PlainFile(home.Certificate()), "");
}
