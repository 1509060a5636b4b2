#include "threads.hpp"

#include <pthread.h>

namespace tarnuq {

int start_detached_thread(void* (*body)(void*), void* arg) noexcept {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) return error;
  error = pthread_attr_setstacksize(&attr, kThreadStackSize);
  if (error == 0) error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  return error;
}

}  // namespace tarnuq
