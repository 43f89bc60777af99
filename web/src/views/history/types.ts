export interface TranscriptionEntry {
  id: number;
  text: string;
  timestamp: number;
  duration_ms: number;
  provider_id: string;
  language: string;
}
