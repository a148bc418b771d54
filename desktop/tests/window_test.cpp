// The real window under Xvfb with a window manager: the test host serves its
// own page through the same scheme and bridge as the program, reports what
// the page sees as "[tuq-test] …" lines, and the driver acts on the window
// from outside with xdotool, as a user would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.hpp"

namespace tuq::desktop::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Output of a shell command (xdotool and friends).
std::string sh(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe))
    out += buffer.data();
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> geometry(const std::string& window) {
  const std::string text = sh("xdotool getwindowgeometry --shell " + window);
  std::map<std::string, int> values;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!values.count("WIDTH")) return std::nullopt;
  return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// The visible window of the program, waiting a while for it to be mapped.
std::string find_window(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    const std::string id =
        sh("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | head -1");
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

void click_at(const std::string& window, int x, int y) {
  sh("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
     " click 1");
}

// Takes the whole screen into build/desktop-screenshots/NAME.png; `settle`
// waits for the screen to change and hold still first.
void screenshot(const std::string& name, bool settle = false) {
  fs::create_directories(TUQ_SCREENSHOT_DIR);
  const std::string file = std::string(TUQ_SCREENSHOT_DIR) + "/" + name + ".png";
  const std::string command =
      std::string(TUQ_SCREENSHOT_BIN) + (settle ? " --settle '" : " '") + file + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(fs::is_regular_file(file)) << file;
}

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/tuq-window-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Environment program_env(const Scratch& scratch) {
  Environment env = Environment::current();
  env.set("APPDATA", scratch.path().string());
  env.unset("TUQ_SELFTEST").unset("TUQ_FLOWTEST");
  return env;
}

#define EXPECT_LINE(child, text)                                                          \
  do {                                                                                    \
    const auto found_ = (child).wait_for_line(text);                                      \
    ASSERT_TRUE(found_.has_value()) << "no line: " << (text) << "\n" << (child).output(); \
  } while (0)

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (xvfb-run -a)";
  }
};

TEST_F(WindowTest, ThePageTalksToTheHostAndTheWindowAnswersThroughout) {
  Scratch scratch;
  Subprocess app({TUQ_TESTHOST_BIN}, program_env(scratch));
  ASSERT_TRUE(app.started());

  // The page is served from the app origin with its policy enforced.
  EXPECT_LINE(app, "[tuq-test] loaded tuq://localhost/index.html");
  EXPECT_LINE(app,
              "[tuq-test] host invoke,listen,window,clipboard window "
              "minimize,toggleMaximize,close,isMaximized,startDragging");

  // A command round trip, and an unknown command rejected with a plain string.
  EXPECT_LINE(app, "[tuq-test] app_version \"1.0.1\"");
  EXPECT_LINE(app, "[tuq-test] inline-script refused");
  EXPECT_TRUE(app.has_line("[tuq-test] csp-violation script-src")) << app.output();
  EXPECT_LINE(app, "[tuq-test] unknown rejected string \"Command no_such_command not found\"");
  EXPECT_LINE(app, "[tuq-test] listings as written");
  EXPECT_LINE(app,
              "[tuq-test] slots built 3,0,4 as the newest true,true,true,true,true "
              "refused alike true");
  EXPECT_LINE(app,
              "[tuq-test] overtaken hold parsed at most 1 as the newer true, "
              "answer parsed at most 1 as the newer true");
  EXPECT_LINE(app, "[tuq-test] visits 1");

  // An event through the poller's sink reaches the page's listener.
  const auto event = app.wait_for_line("[tuq-test] event tuq://sync ");
  ASSERT_TRUE(event) << app.output();
  EXPECT_NE(event->find("\"pulled\":3"), std::string::npos) << *event;
  EXPECT_NE(event->find("\"pushed\":1"), std::string::npos) << *event;

  // While a command holds the command thread: the window operation and the
  // asynchronous command are answered, the queued command waits its turn,
  // and a real click reaches the page.
  EXPECT_LINE(app, "[tuq-test] while-blocked isMaximized,check_update");
  const std::string window = find_window(app.pid());
  ASSERT_FALSE(window.empty()) << app.output();
  const auto shape = geometry(window);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->width, 1080);
  EXPECT_EQ(shape->height, 720);
  EXPECT_EQ(sh("xdotool getwindowname " + window), "栖云");
  sh("sleep 0.5");
  screenshot("window-while-command-runs");
  click_at(window, shape->width / 2, shape->height / 2);
  EXPECT_LINE(app, "[tuq-test] clicked while blocked");
  EXPECT_LINE(app, "[tuq-test] after-release isMaximized,check_update,block,app_version");

  // Maximise and restore through the page's window operations.
  EXPECT_LINE(app, "[tuq-test] maximized true");
  EXPECT_LINE(app, "[tuq-test] maximized false");
  EXPECT_LINE(app, "[tuq-test] ready-for-driver");
  sh("sleep 0.5");
  screenshot("window");

  // Our own edge handle resizes the frameless window.
  auto before = geometry(window);
  ASSERT_TRUE(before);
  sh("sleep 0.5; xdotool mousemove --window " + window + " " + std::to_string(before->width - 2) +
     " 300 sleep 0.3 mousedown 1 sleep 0.5 mousemove_relative --sync 30 0 sleep 0.3" +
     " mousemove_relative --sync 40 0 sleep 0.3 mouseup 1 sleep 0.5");
  auto wider = geometry(window);
  ASSERT_TRUE(wider);
  EXPECT_GT(wider->width, before->width) << "the edge handle did not resize";
  EXPECT_EQ(wider->height, before->height);

  // The drag handle moves the window.
  sh("sleep 0.5; xdotool mousemove --window " + window + " 300 20 mousedown 1");
  EXPECT_LINE(app, "[tuq-test] pressed bar detail=1");
  sh("sleep 0.3; xdotool mousemove_relative --sync 40 30 sleep 0.2 mousemove_relative --sync 60 "
     "40 sleep 0.2 mouseup 1 sleep 0.3");
  auto moved = geometry(window);
  ASSERT_TRUE(moved);
  EXPECT_GT(moved->x, wider->x) << "the window did not follow the drag";
  EXPECT_GT(moved->y, wider->y) << "the window did not follow the drag";

  // A double press on the drag handle toggles maximise.
  sh("xdotool mousemove --window " + window + " 500 20 click --repeat 2 --delay 60 1");
  EXPECT_LINE(app, "[tuq-test] shape maximized=true");
  sh("sleep 1; xdotool mousemove --window " + window + " 500 20 click --repeat 2 --delay 60 1");
  EXPECT_LINE(app, "[tuq-test] shape maximized=false");

  // Minimise from outside hides the web view; restoring shows it again.
  sh("xdotool windowminimize " + window);
  EXPECT_LINE(app, "[tuq-test] webview-visible false");
  sh("xdotool windowactivate --sync " + window);
  EXPECT_LINE(app, "[tuq-test] webview-visible true");
  sh("sleep 1");

  // The page's close ends the program with code 0.
  const auto now = geometry(window);
  ASSERT_TRUE(now);
  click_at(window, now->width / 2, now->height / 2);
  EXPECT_LINE(app, "[tuq-test] closing");
  const ExitStatus status = app.wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << app.output();

  // The page's local storage survives the restart; a kill ends it cleanly.
  Subprocess again({TUQ_TESTHOST_BIN}, program_env(scratch));
  EXPECT_LINE(again, "[tuq-test] visits 2");
  EXPECT_LINE(again, "[tuq-test] while-blocked");
  const std::string second_window = find_window(again.pid());
  ASSERT_FALSE(second_window.empty());
  const auto second_shape = geometry(second_window);
  ASSERT_TRUE(second_shape);
  click_at(second_window, second_shape->width / 2, second_shape->height / 2);
  EXPECT_LINE(again, "[tuq-test] ready-for-driver");
  again.terminate();
  const ExitStatus second = again.wait();
  EXPECT_TRUE(second.exited);
  EXPECT_EQ(second.code, 0) << again.output();
}

TEST_F(WindowTest, TestModesHideTheWindowAndThePageStillRuns) {
  Scratch scratch;
  Environment env = program_env(scratch);
  env.set("TUQ_FLOWTEST", "1");
  Subprocess app({TUQ_TESTHOST_BIN}, env);
  ASSERT_TRUE(app.started());
  EXPECT_LINE(app, "[tuq] 流程自检模式：界面启动后会跑一遍成功路径");
  EXPECT_LINE(app, "[tuq] 自检模式：把 1 个窗口藏起来");
  EXPECT_LINE(app, "[tuq-test] app_version \"1.0.1\"");
  EXPECT_LINE(app, "[tuq-test] after-release isMaximized,check_update,block,app_version");
  EXPECT_LINE(app, "[tuq-test] ready-for-driver");
  EXPECT_EQ(sh("xdotool search --onlyvisible --pid " + std::to_string(app.pid()) + " 2>/dev/null"),
            "");
  app.terminate();
  EXPECT_EQ(app.wait().code, 0) << app.output();
}

TEST_F(WindowTest, TheProgramItselfShowsItsPage) {
  Scratch scratch;
  Subprocess app({TUQ_DESKTOP_BIN}, program_env(scratch));
  ASSERT_TRUE(app.started());
  EXPECT_LINE(app, "[tuq] 服务端：");
  const std::string window = find_window(app.pid());
  ASSERT_FALSE(window.empty()) << app.output();
  EXPECT_EQ(sh("xdotool getwindowname " + window), "栖云");
  // The program has no test channel: the screenshot waits for its first frame.
  screenshot("program", true);
  // The icons it gives the window list and the task switcher, drawn as the
  // window manager receives them.
  const std::string icons = std::string(TUQ_SCREENSHOT_DIR) + "/program-icons.png";
  EXPECT_EQ(sh(std::string(TUQ_SCREENSHOT_BIN) + " --icon " + window + " '" + icons + "'"),
            "256x256 128x128 32x32");
  EXPECT_TRUE(fs::is_regular_file(icons)) << icons;
  app.terminate();
  EXPECT_EQ(app.wait().code, 0) << app.output();
}

// What another program reads from the clipboard.
std::string clipboard_text() {
  return sh(std::string(TUQ_CLIPBOARD_BIN) + " read");
}

// The page copies as the app does and has the host clear: the secret goes
// from the real clipboard, but a value another program copied since stays.
TEST_F(WindowTest, ACopiedSecretIsClearedUnlessAnotherProgramCopiedSince) {
  const std::string secret = "S3cret-clipboard-值";
  Scratch scratch;
  Environment env = program_env(scratch);
  env.set("TUQ_TEST_PAGE", "/clipboard.html");
  Subprocess app({TUQ_TESTHOST_BIN}, env);
  ASSERT_TRUE(app.started());
  EXPECT_LINE(app, "[tuq-test] clipboard ready function");
  const std::string window = find_window(app.pid());
  ASSERT_FALSE(window.empty()) << app.output();
  const auto shape = geometry(window);
  ASSERT_TRUE(shape);
  // The page's three buttons are bands of a third of the window each.
  const auto press = [&](int band) {
    click_at(window, shape->width / 2, shape->height * (2 * band + 1) / 6);
  };
  sh("sleep 0.5");

  // Copy; the clearing comes after the page's delay and empties it.
  press(0);
  EXPECT_LINE(app, "[tuq-test] clipboard copied");
  EXPECT_LINE(app, "[tuq-test] clipboard cleared=true");
  EXPECT_EQ(clipboard_text(), "");

  // Copy, then another program copies something else: the clearing finds
  // that and leaves it.
  press(1);
  EXPECT_LINE(app, "[tuq-test] clipboard copied");
  EXPECT_EQ(clipboard_text(), secret);
  Subprocess other({TUQ_CLIPBOARD_BIN, "hold", "copied elsewhere"}, Environment::current());
  ASSERT_TRUE(other.wait_for_line("holding")) << other.output();
  EXPECT_EQ(clipboard_text(), "copied elsewhere");
  screenshot("clipboard-page");
  press(2);
  EXPECT_LINE(app, "[tuq-test] clipboard cleared=false");
  EXPECT_EQ(clipboard_text(), "copied elsewhere");

  other.terminate();
  app.terminate();
  EXPECT_EQ(app.wait().code, 0) << app.output();
}

// One program per data directory: a second start on the same one stops at
// once; another directory (a second device) starts as usual.
TEST_F(WindowTest, ASecondProgramOnTheSameDataDirectoryEndsWithCodeOne) {
  Scratch scratch;
  Subprocess first({TUQ_DESKTOP_BIN}, program_env(scratch));
  ASSERT_TRUE(first.started());
  EXPECT_LINE(first, "[tuq] 服务端：");
  // Its window shows once the main loop runs, which also ends it cleanly.
  ASSERT_FALSE(find_window(first.pid()).empty()) << first.output();

  Subprocess second({TUQ_DESKTOP_BIN}, program_env(scratch));
  const ExitStatus refused = second.wait();
  EXPECT_TRUE(refused.exited);
  EXPECT_EQ(refused.code, 1);
  const std::string dir = (scratch.path() / "tuq").string();
  const std::vector<std::string> want = {"[tuq] 数据目录 \"" + dir +
                                         "\" 已经有一个栖云在用：同一个数据目录只能开一个栖云，"
                                         "这个不再启动"};
  EXPECT_EQ(second.lines(), want) << second.output();

  Environment elsewhere = program_env(scratch);
  elsewhere.set("APPDATA", (scratch.path() / "device-2").string());
  Subprocess other_device({TUQ_DESKTOP_BIN}, elsewhere);
  EXPECT_LINE(other_device, "[tuq] 服务端：");
  ASSERT_FALSE(find_window(other_device.pid()).empty()) << other_device.output();
  other_device.terminate();
  EXPECT_EQ(other_device.wait().code, 0) << other_device.output();
  first.terminate();
  EXPECT_EQ(first.wait().code, 0) << first.output();
}

// The development server as scripts/run starts it, restarted in between: the
// second device finds the first one's account and entry.
TEST_F(WindowTest, TwoInstancesShareAVaultThroughTheServersDataFile) {
  Scratch scratch;
  const std::string data = (scratch.path() / "dev-server.db").string();
  const auto start_server = [&](std::unique_ptr<Subprocess>& server) {
    server = std::make_unique<Subprocess>(
        std::vector<std::string>{TUQ_FAKE_SERVER_BIN, "--port", "0", "--data", data},
        Environment::current());
    const auto line = server->wait_for_line("listening on ");
    EXPECT_TRUE(line) << server->output();
    return line ? line->substr(line->find("http://")) : std::string();
  };
  const auto device = [&](const std::string& role, const std::string& server_url) {
    Environment env = program_env(scratch);
    env.set("APPDATA", (scratch.path() / role).string());
    env.set("TUQ_TEST_PAGE", "/sync.html");
    env.set("TUQ_TEST_ROLE", role);
    env.set("TUQ_TEST_SERVER", server_url);
    env.set("TUQ_TEST_LOGIN", "two-devices@example.org");
    env.set("TUQ_TEST_PASSWORD", "correct horse battery");
    return env;
  };

  std::unique_ptr<Subprocess> server;
  std::string url = start_server(server);
  ASSERT_FALSE(url.empty());
  {
    Subprocess first({TUQ_TESTHOST_BIN}, device("first", url));
    EXPECT_LINE(first, "[tuq-test] online required=false");
    EXPECT_LINE(first, "[tuq-test] first pushed=1 error= uuid=");
    first.terminate();
    EXPECT_EQ(first.wait().code, 0) << first.output();
  }
  server->terminate();
  EXPECT_EQ(server->wait().code, 0) << server->output();

  url = start_server(server);
  ASSERT_FALSE(url.empty());
  Subprocess second({TUQ_TESTHOST_BIN}, device("second", url));
  EXPECT_LINE(second, "[tuq-test] second pulled=1 found=true password-matches=true");
  second.terminate();
  EXPECT_EQ(second.wait().code, 0) << second.output();
}

}  // namespace
}  // namespace tuq::desktop::test
