// Whatever happens to boot, the start-up cover must never stay up for good.
setTimeout(() => {
  const splash = document.getElementById('splash');
  if (splash) splash.classList.add('hide');
}, 9000);
