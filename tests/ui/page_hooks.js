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
  foldUserText,
  stripPasteMarkers,
  joinSegments,
  renderMarkdownByBlocks,
  renderEntry,
  streamedView,
  formatDuration,
  durationLine,
  activityText,
  sendMessage,
  rewindAndSend,
  newChatTab,
  closeChatTab,
  openSavedChat,
  renderChat,
  drawChatLog,
  tabLimitMessage,
  get currentTab() {
    return currentTab;
  },
  set currentTab(tab) {
    currentTab = tab;
  },
  get chatSubTab() {
    return chatSubTab;
  },
  set chatSubTab(id) {
    chatSubTab = id;
  },
  // Runs a redraw of the log that waits for the next frame now.
  flushLogDraw() {
    if (logFrame) drawChatLog();
  },
  get logFramePending() {
    return logFrame !== 0;
  },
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
  renderGuide,
  makeAgentGuides,
  makeClientGuides,
  guidePlatform,
  get agentGuides() {
    return agentGuides;
  },
  renderFirmForm,
  reopenWizard,
  get wizard() {
    return { wizardReopened, wizardOverride };
  },
  setScreen(id) {
    currentScreen = id;
    renderLayout();
  },
};
Object.assign(window.__page, { renderRuleForm, readRuleForm });
Object.assign(window.__page, {
  drawChatLog,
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
});
Object.defineProperty(window.__page, "drawHeld", { get: () => drawHeld });
