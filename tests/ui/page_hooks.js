// The page tests' entry: the test harness bundles this module in place of the
// page's start.js. It starts the page as start.js does and exposes the
// modules' functions and state to the tests through window.__page; test-only
// setters are imported here and nowhere in the page, so the shipped bundle
// leaves them out.
import "../../ui/src/start.js";
import { greetingForHour, renderChatBars } from "../../ui/src/account.js";
import { articleFromLinkText, articlePattern } from "../../ui/src/articles.js";
import { answerText, parseAnalysisPlan, stripJsonBlocks, stripPasteMarkers, stripRuleBlocks, hideJsonBlocks, normalizeAnalysisPlan } from "../../ui/src/answer_text.js";
import { blockTexts, renderMarkdownByBlocks, streamedView } from "../../ui/src/answer_blocks.js";
import { setUyapWaitHandler } from "../../ui/src/app_events.js";
import { appState, currentScreen, lastGroupTab, setCurrentScreen } from "../../ui/src/app_state.js";
import { stepZoom, uiPrefs } from "../../ui/src/appearance.js";
import { busyCount, invokeCounted } from "../../ui/src/bridge.js";
import { renderAnalysisPlan, renderAnswer, renderPetitionCard, renderRuleCard, renderSources } from "../../ui/src/cards.js";
import { durationLine, formatDuration, activityText } from "../../ui/src/chat_activity.js";
import { renderAssistantEntry, foldUserText, renderEntry, renderPetitionEntry, renderRuleEntry } from "../../ui/src/chat_entries.js";
import { canExportChat, chatTranscript, exportWholeChat } from "../../ui/src/chat_export.js";
import { openSavedChat } from "../../ui/src/chat_history.js";
import { cardsAfterDraw, cardsBeforeDraw, drawChatLog, drawHeld, flushLogDraw, logFramePending } from "../../ui/src/chat_log.js";
import { renderChat } from "../../ui/src/chat_screen.js";
import { joinSegments, rewindAndSend, sendMessage } from "../../ui/src/chat_send.js";
import { chatSubTab, chatTabs, closeChatTab, currentTab, newChatTab, selectChatTab, showChatSubTab, tabLimitMessage } from "../../ui/src/chat_tabs.js";
import { parseTrDate, trShortDate } from "../../ui/src/dates.js";
import { setChatDropHandler } from "../../ui/src/drop.js";
import { lastAnchorId, pendingFlash, placeInlineFlash, showFlash } from "../../ui/src/flash.js";
import { renderFirmForm } from "../../ui/src/firm_form.js";
import { agentGuides, guidePlatform, makeAgentGuides, makeClientGuides, renderGuide } from "../../ui/src/guides.js";
import { escapeHtml, sanitizeHtml } from "../../ui/src/html.js";
import { registerWizard, renderLayout } from "../../ui/src/layout.js";
import { loadAppState } from "../../ui/src/load_state.js";
import { addSourceBadges, collectSources, renderInline, renderMarkdown, renderMarkdownEach } from "../../ui/src/markdown.js";
import { notifyDesktop } from "../../ui/src/notify.js";
import { OCR_MAX_CANVAS_PIXELS, ocrRenderScale, ocrWorkerCount, setOcrRunning } from "../../ui/src/ocr.js";
import { makePetition, makeRuleProposals, petitionFormats } from "../../ui/src/petitions.js";
import { isApiKeyProvider, keyHelp, providerTable } from "../../ui/src/providers.js";
import { readRuleForm, renderRuleForm } from "../../ui/src/rule_form.js";
import { rulesStatus, rulesSyncAt, rulesSyncRunning, syncRules } from "../../ui/src/rules_sync.js";
import { availableUpdate, runningWork } from "../../ui/src/update.js";
import { preselectModel } from "../../ui/src/wizard_install.js";
import { appReady, providerReady, reopenWizard, wizardOverride, wizardRedo, wizardReopened, wizardStep } from "../../ui/src/wizard_state.js";

// A page opened with the option `layoutUnready` draws the layout and its
// screens in place of the setup wizard, for a screen shown unready on purpose
// (a chat without its key, a provider not yet installed). The start's first
// load of the state is still on its way when this runs.
if (window.__layoutUnready) registerWizard(() => false, () => {});

window.__page = {
  escapeHtml,
  sanitizeHtml,
  renderInline,
  renderMarkdown,
  renderMarkdownEach,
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
  blockTexts,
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
    selectChatTab(tab);
  },
  get chatSubTab() {
    return chatSubTab;
  },
  set chatSubTab(id) {
    showChatSubTab(id);
  },
  // Runs a redraw of the log that waits for the next frame now.
  flushLogDraw,
  get logFramePending() {
    return logFramePending();
  },
  get state() {
    return { currentScreen, busyCount, availableUpdate, rulesStatus, rulesSyncRunning, rulesSyncAt, uiPrefs, pendingFlash, lastAnchorId, lastGroupTab, appState };
  },
  setChatDropHandler,
  setUyapWaitHandler,
  setOcrRunning,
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
    return { wizardReopened, wizardOverride, wizardRedo, step: wizardStep(), ready: appReady() };
  },
  appReady,
  providerReady,
  wizardStep,
  preselectModel,
  greetingForHour,
  renderChatBars,
  setScreen(id) {
    setCurrentScreen(id);
    renderLayout();
  },
  renderRuleForm,
  readRuleForm,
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
  get drawHeld() {
    return drawHeld;
  },
};

// The quick search, the document reader and the downloaded documents.
import { factStepLabel, parseFactHits } from "../../ui/src/fact_answer.js";
import { formatSize } from "../../ui/src/file_size.js";
import { keepScrollAndFocus } from "../../ui/src/keep_view.js";
import { libraryState } from "../../ui/src/library.js";
import { buildSearchRequests, searchState } from "../../ui/src/quick_search.js";
import { MARK_RANK_ATTR, openReader, readerDoc } from "../../ui/src/reader.js";

// (Descriptors, so that the getters stay getters.)
Object.defineProperties(window.__page, Object.getOwnPropertyDescriptors({
  parseFactHits,
  factStepLabel,
  formatSize,
  keepScrollAndFocus,
  libraryState,
  buildSearchRequests,
  searchState,
  MARK_RANK_ATTR,
  openReader,
  get readerDoc() {
    return readerDoc();
  },
}));

// The case views and the UYAP screen.
import { documentColumns, documentKey, downloadedKey, filterDocuments, flattenUyapDocuments } from "../../ui/src/case_documents.js";
import { downloadDocuments, renderDocumentList, wireDocumentList } from "../../ui/src/case_document_list.js";
import { caseSummary, documentLabel, ownerName, sendCaseToChat } from "../../ui/src/case_summary.js";
import { genericMarkdownTable, genericTable, keyValueMarkdown, keyValueView, markdownTable, renderTable } from "../../ui/src/case_tables.js";
import { dateNumber, formatValue, keyLabel, objectList, parseUyapDate, valueText } from "../../ui/src/case_values.js";
import { uyapCaseSummary, uyapDocuments } from "../../ui/src/uyap_case.js";
import { buildCaseFilter, normalizeCaseRows } from "../../ui/src/uyap_search.js";
import { uyapForm, uyapState } from "../../ui/src/uyap_state.js";

Object.defineProperties(window.__page, Object.getOwnPropertyDescriptors({
  documentColumns,
  documentKey,
  downloadedKey,
  filterDocuments,
  flattenUyapDocuments,
  downloadDocuments,
  renderDocumentList,
  wireDocumentList,
  caseSummary,
  documentLabel,
  ownerName,
  sendCaseToChat,
  genericMarkdownTable,
  genericTable,
  keyValueMarkdown,
  keyValueView,
  markdownTable,
  renderTable,
  dateNumber,
  formatValue,
  keyLabel,
  objectList,
  parseUyapDate,
  valueText,
  uyapCaseSummary,
  uyapDocuments,
  buildCaseFilter,
  normalizeCaseRows,
  uyapForm,
  uyapState,
}));

// The e-Devlet portal screens and the UETS screen.
import { portalCaseSummary, portalDocuments } from "../../ui/src/portal_case.js";
import { citizenCategories, expertPeriod, incomingRow, portalDefinitions } from "../../ui/src/portal_definitions.js";
import { pageTotal, parseHtmlFields, parseHtmlTable, parsePortalDocuments, parseXmlRecords, portalDate, proceedingsToken } from "../../ui/src/portal_parsers.js";
import { portalQueries, portalStates } from "../../ui/src/portal_state.js";
import { folderTotal } from "../../ui/src/uets.js";
import { uetsChatSummary, uetsDocuments, uetsDownloadSummary } from "../../ui/src/uets_message.js";
import { uetsState } from "../../ui/src/uets_state.js";
import { describeReply, legalNoticeDate, parseUetsTime, uetsAttachments, uetsDetails, uetsLongDate, uetsMessageTitle, uetsShortDate } from "../../ui/src/uets_values.js";

Object.defineProperties(window.__page, Object.getOwnPropertyDescriptors({
  portalCaseSummary,
  portalDocuments,
  citizenCategories,
  expertPeriod,
  incomingRow,
  portalDefinitions,
  pageTotal,
  parseHtmlFields,
  parseHtmlTable,
  parsePortalDocuments,
  parseXmlRecords,
  portalDate,
  proceedingsToken,
  portalQueries,
  portalStates,
  folderTotal,
  uetsChatSummary,
  uetsDocuments,
  uetsDownloadSummary,
  uetsState,
  describeReply,
  legalNoticeDate,
  parseUetsTime,
  uetsAttachments,
  uetsDetails,
  uetsLongDate,
  uetsMessageTitle,
  uetsShortDate,
}));
