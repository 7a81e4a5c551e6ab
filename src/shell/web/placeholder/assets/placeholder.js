// Marks the page as loaded; the web view tests read the mark.
document.documentElement.dataset.placeholder = "ready";
document.getElementById("status").textContent = "\u5df2\u8f7d\u5165";
