// Every feature of the program, in the order their pages and settings tabs are collected.
import type { Feature } from '@/core/feature'
import { accountFeature } from '@/account'
import { writingFeature } from '@/writing'
import { aiFeature } from '@/ai'
import { marketFeature } from '@/market'
import { bibleFeature } from '@/bible'

export const FEATURES: readonly Feature[] = [accountFeature, writingFeature, aiFeature, marketFeature, bibleFeature]
