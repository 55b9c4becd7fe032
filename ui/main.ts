// Start-up entry of the interface. The full start-up sequence replaces this frame.
const app = document.getElementById('app')
if (app) {
  app.textContent = '墨栈码字'
}
