// Shows the bars of an independent-temperature run: an overall bar and four worker bars
// advanced from four threads, six temperatures in all; then a lone bar of a tempering run. Built by
// hand, from the repository root:
//
//   g++ -std=c++20 -O2 -Wall -Wextra -Isrc tools/progress_demo.cpp src/output/progress.cpp
//       -lfmt -pthread -o /tmp/progress_demo      (one line)
//
// Run it in a terminal: /tmp/progress_demo [sweeps per temperature] [microseconds per sweep]

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "output/progress.hpp"

namespace progress = tarnuq::progress;

int main(int argc, char** argv) {
  const uint64_t sweeps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3000;
  const unsigned pause_us = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 700;
  const std::vector<double> temperatures = {0.5, 1.0, 1.5, 2.0, 2.5, 300.0};
  constexpr size_t kWorkers = 4;

  std::printf("terminal usable: %d, colours: %d\n", progress::terminal_usable(),
              progress::colors_enabled());
  std::fflush(stdout);
  {
    progress::MultiProgress multi;
    auto overall = std::make_shared<progress::ProgressBar>(temperatures.size());
    multi.add(overall);
    overall->set_style(
        "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {pos}/{len} temperatures",
        "#>-");
    std::vector<std::shared_ptr<progress::ProgressBar>> workers;
    for (size_t i = 0; i < kWorkers; ++i) {
      auto bar = std::make_shared<progress::ProgressBar>(sweeps);
      multi.insert(i + 1, bar);
      bar->set_style("  {msg} [{elapsed_precise}/{eta}] [{bar:20.cyan/dim}] {pos}/{len}", "█░");
      workers.push_back(bar);
    }

    std::atomic<size_t> next_temperature{0};
    std::atomic<uint64_t> next_bar{0};
    std::vector<std::thread> threads;
    for (size_t w = 0; w < kWorkers; ++w) {
      threads.emplace_back([&] {
        for (size_t t; (t = next_temperature.fetch_add(1)) < temperatures.size();) {
          overall->inc();
          auto& bar = *workers[next_bar.fetch_add(1) % workers.size()];
          bar.reset();
          bar.set_message(fmt::format("T={:.4f}", temperatures[t]));
          for (uint64_t s = 1; s <= sweeps; ++s) {
            usleep(pause_us * static_cast<unsigned>(1 + t % 3));
            bar.set_position(s);
          }
          bar.finish_with_message(fmt::format("T={:.4f} ✓", temperatures[t]));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::printf("all temperatures done\n");
  std::fflush(stdout);

  // The parallel-tempering bar: alone on its line, advanced at block ends.
  progress::ProgressBar sweeps_bar(sweeps);
  sweeps_bar.set_style(
      "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {pos}/{len} sweeps ({eta})",
      "#>-");
  for (uint64_t done = 0; done < sweeps;) {
    done = std::min(done + 10, sweeps);
    usleep(pause_us * 10);
    sweeps_bar.set_position(done);
  }
  sweeps_bar.finish_with_message("done");
  std::printf("parallel tempering done\n");
  return 0;
}
