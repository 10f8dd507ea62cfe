// Appended to the page script by the test harness only: the tests reach the
// page's module scope through window.__page.
window.__page = {
  escapeHtml,
  sanitizeHtml,
  renderInline,
  renderMarkdown,
  collectSources,
  addSourceBadges,
  articleFromLinkText,
  articlePattern,
  parseTrDate,
  invokeCounted,
  showFlash,
  placeInlineFlash,
  stepZoom,
  runningWork,
  renderLayout,
  loadAppState,
  syncRules,
  notifyDesktop,
  keyHelp,
  isApiKeyProvider,
  providerTable,
  chatTabs,
  get state() {
    return { currentScreen, busyCount, availableUpdate, rulesStatus, rulesSyncRunning, rulesSyncAt, uiPrefs, pendingFlash, lastAnchorId, lastGroupTab, appState };
  },
  setChatDropHandler(fn) {
    chatDropHandler = fn;
  },
  setUyapWaitHandler(fn) {
    uyapWaitHandler = fn;
  },
  setOcrRunning(n) {
    ocrRunning = n;
  },
  ocrRenderScale,
  OCR_MAX_CANVAS_PIXELS,
  get ocrWorkerCount() {
    return ocrWorkerCount;
  },
  setScreen(id) {
    currentScreen = id;
    renderLayout();
  },
};
Object.assign(window.__page, { renderRuleForm, readRuleForm });
Object.assign(window.__page, {
  normalizeAnalysisPlan,
  parseAnalysisPlan,
  renderAnalysisPlan,
  answerText,
  stripJsonBlocks,
  stripRuleBlocks,
  hideJsonBlocks,
  renderAnswer,
  renderSources,
  renderPetitionCard,
  renderRuleCard,
  renderAssistantEntry,
  renderPetitionEntry,
  renderRuleEntry,
  cardsBeforeDraw,
  cardsAfterDraw,
  makePetition,
  makeRuleProposals,
  exportWholeChat,
  chatTranscript,
  petitionFormats,
  trShortDate,
  canExportChat,
  setCardsLogRedraw(fn) {
    cardsLogRedraw = fn;
  },
});
Object.defineProperty(window.__page, "drawHeld", { get: () => drawHeld });
