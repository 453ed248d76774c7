#include "command_mix.hpp"

#include <random>

namespace {

const char* const kTemplates[] = {
    // reads
    "cat src/main.rs", "ls -la", "grep -rn \"TODO\" src", "rg -n classify_with_trust components", "head -n 40 README.md",
    "tail -f /tmp/build.log", "find . -name '*.cpp' -newer CMakeLists.txt", "wc -l src/*.cpp", "pwd", "which cmake",
    "cat package.json | grep version", "ls src | sort | uniq", "sed -n 100,140p src/app.ts", "du -sh build",
    // builds and tests
    "cargo build --release", "cargo test -p core", "npm run build", "npm test", "make -j8", "pytest -q tests/unit",
    "cmake --build build -j4", "go test ./...", "xcodebuild -scheme App build", "python3 -m pytest -x",
    // git
    "git status", "git diff --stat", "git log --oneline -20", "git add -A && git commit -m \"Fix the parser\"",
    "git checkout -b feature/cards", "git push origin feature/cards", "git fetch && git rebase origin/main",
    "git stash", "git show HEAD~1", "git reset --hard HEAD~1", "git branch -D old-work",
    // edits through the shell
    "mkdir -p src/cards", "touch notes.txt", "cp config.example.json config.json", "mv old.rs new.rs",
    "echo 'export PATH=$PATH:~/bin' >> ~/.zshrc", "sed -i '' 's/foo/bar/g' src/lib.rs", "chmod +x scripts/run.sh",
    "cat > /tmp/x.py <<EOF\nprint('hello')\nimport os\nEOF",
    // installs
    "npm install left-pad", "pip install requests", "brew install jq", "pip3 install -r requirements.txt",
    "sudo apt-get install -y libpq-dev", "npm install --save-dev @types/node", "cargo install ripgrep",
    // deletes
    "rm -rf build", "rm -rf node_modules && npm ci", "rm notes.txt", "rm -fr /tmp/scratch", "rm -rf ~/code/app/dist",
    "find . -name '*.pyc' -delete", "git clean -fdx",
    // pipelines and other
    "curl -s https://api.github.com/repos/x/y | jq .stargazers_count", "ps aux | grep node | head",
    "cd ~/code/app && npm run dev", "docker ps", "docker stop web", "kill -9 4242", "ssh build-box uptime",
    "launchctl list | grep korvend", "gh pr list", "gh pr create --fill", "psql -c 'select count(*) from users'",
    "curl -X POST -d @payload.json https://example.com/hook", "python3 scripts/migrate.py --dry-run",
    "export NODE_ENV=production && node server.js", "tar -czf backup.tgz src",
};

}  // namespace

std::vector<std::string> command_mix(std::size_t count) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kTemplates) - 1);
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(kTemplates[pick(rng)]);
  return out;
}
